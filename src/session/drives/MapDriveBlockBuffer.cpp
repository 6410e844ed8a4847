/*
 * Allocates a zeroed block and writes its header; with size 0 there is no storage, so block() must
 * not be used then.
 */
#include "session/drives/MapDriveBlockBuffer.h"

#include "platform/files/SecureWipe.h"

MapDriveBlockBuffer::MapDriveBlockBuffer(uint32_t count, uint32_t recordSize, uint32_t parentWindow)
    : blockSize(MapDriveBlock::sizeFor(count, recordSize)) {
    if (blockSize == 0)
        return;
    // Rounds up to whole words: 21 bytes take 6.
    words.assign((blockSize + sizeof(uint32_t) - 1) / sizeof(uint32_t), 0);
    MapDriveBlock& header = block();
    header.totalSize = blockSize;
    header.recordCount = count;
    header.parentWindow = parentWindow;
}

MapDriveBlockBuffer::~MapDriveBlockBuffer() {
    platform::secureWipe(words.data(), words.size() * sizeof(uint32_t));
}
