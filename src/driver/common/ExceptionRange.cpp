/*
 * Decides whether a pair of addresses is excepted, and converts a range to and from 8 bytes, low
 * end first.
 */
#include "driver/common/ExceptionRange.h"

#include "driver/common/LittleEndian.h"

#include <algorithm>

bool ExceptionRange::coverBoth(std::span<const ExceptionRange> ranges, uint32_t local, uint32_t remote) {
    const auto coveredBySome = [ranges](uint32_t address) {
        return std::any_of(ranges.begin(), ranges.end(),
                           [address](const ExceptionRange& range) { return range.covers(address); });
    };
    // With ranges {0, 0} and {100, 200}, local 0 and remote 150 are excepted, but remote 250 is
    // not. An empty list excepts nothing.
    return coveredBySome(local) && coveredBySome(remote);
}

void ExceptionRange::write(uint8_t* out) const {
    little_endian::put32(out, low);
    little_endian::put32(out + 4, high);
}

ExceptionRange ExceptionRange::read(const uint8_t* in) {
    ExceptionRange range;
    range.low = little_endian::get32(in);
    range.high = little_endian::get32(in + 4);
    return range;
}
