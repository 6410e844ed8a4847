/*
 * Computes and checks the size of a hand-off block.
 */
#include "session/drives/MapDriveBlock.h"

#include <limits>

uint32_t MapDriveBlock::sizeFor(uint32_t count, uint32_t recordSize) {
    // The 64-bit sum cannot wrap; 2 records of 3192 bytes give 20 + 6384 = 6404.
    const uint64_t size = kHeaderSize + static_cast<uint64_t>(count) * recordSize;
    return recordSize == 0 || size > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(size);
}

bool MapDriveBlock::fits(size_t available, uint32_t recordSize) const {
    const uint32_t needed = sizeFor(recordCount, recordSize);
    return needed != 0 && needed <= available && totalSize <= available && needed <= totalSize;
}
