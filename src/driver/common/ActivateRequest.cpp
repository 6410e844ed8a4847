/*
 * Packs and unpacks the activation input, whose handle width shifts everything behind it. The
 * writer puts the header first and the ranges after it. The reader takes the header alone and
 * checks its count against the input length, leaving the ranges to be read one at a time from the
 * same buffer.
 */
#include "driver/common/ActivateRequest.h"

#include "driver/common/LittleEndian.h"

void ActivateRequest::write(uint8_t* out, std::span<const ExceptionRange> ranges, bool caller32) const {
    const auto count = static_cast<uint32_t>(ranges.size());
    if (caller32) {
        little_endian::put32(out, static_cast<uint32_t>(eventHandle));
        little_endian::put32(out + 4, count);
    } else {
        little_endian::put64(out, eventHandle);
        little_endian::put32(out + 8, count);
    }
    for (uint32_t index = 0; index < count; ++index)
        ranges[index].write(out + headerLength(caller32) + index * ExceptionRange::SIZE);
}

NTSTATUS ActivateRequest::parse(std::span<const uint8_t> in, bool caller32, ActivateRequest& request) {
    // 24 bytes exceed even the 12-byte header, so the reads below stay inside the input for both
    // word sizes.
    if (in.size() < MIN_LENGTH)
        return STATUS_INFO_LENGTH_MISMATCH;
    ActivateRequest read;
    if (caller32) {
        // Going through int32_t copies the sign bit upwards: 0xFFFFFFFE becomes
        // 0xFFFFFFFFFFFFFFFE, while 0x1C4 keeps its value.
        const auto handle = static_cast<int32_t>(little_endian::get32(in.data()));
        read.eventHandle = static_cast<uint64_t>(int64_t{handle});
        read.rangeCount = little_endian::get32(in.data() + 4);
    } else {
        read.eventHandle = little_endian::get64(in.data());
        read.rangeCount = little_endian::get32(in.data() + 8);
    }
    // For a 64-bit caller 28 bytes leave 16 after the header, room for two ranges, so a count of 3
    // fails and the caller's request stays untouched.
    if (!lengthFits(in.size(), read.rangeCount, caller32))
        return STATUS_INFO_LENGTH_MISMATCH;
    request = read;
    return STATUS_SUCCESS;
}
