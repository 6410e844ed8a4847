#pragma once

// The input of IOCTL_CMD_ACTIVATE_DRIVER: the controller's event, to be signalled when requests
// are queued, and the exception ranges. Its layout follows the caller's word size, which each
// control request carries as a flag: a 32-bit caller sends a 4-byte handle, a 64-bit one 8 bytes.
//   32-bit: u32 handle, u32 n, n ranges      64-bit: u64 handle, u32 n, n ranges

#include "driver/common/ExceptionRange.h"
#include "driver/common/NtStatus.h"

#include <cstdint>
#include <span>

struct ActivateRequest {
    static constexpr uint32_t MIN_LENGTH = 24;

    uint64_t eventHandle = 0; // a 32-bit caller's handle sign-extended, as the system widens it
    uint32_t rangeCount = 0;

    bool operator==(const ActivateRequest&) const = default;

    static uint32_t headerLength(bool caller32) { return caller32 ? 8 : 12; }
    static uint64_t lengthFor(uint64_t n, bool caller32) {
        return headerLength(caller32) + n * ExceptionRange::SIZE;
    }
    // At least 24 bytes, and room for every range the count names.
    static bool lengthFits(uint64_t length, uint32_t n, bool caller32) {
        return length >= MIN_LENGTH && n <= (length - headerLength(caller32)) / ExceptionRange::SIZE;
    }

    // Writes lengthFor(ranges.size(), caller32) bytes; the count written is that of ranges.
    void write(uint8_t* out, std::span<const ExceptionRange> ranges, bool caller32) const;
    // Reads handle and count from an input of any length: STATUS_INFO_LENGTH_MISMATCH when the
    // input is too short for them or for the ranges the count names.
    static NTSTATUS parse(std::span<const uint8_t> in, bool caller32, ActivateRequest& request);
    // Range `index` of an input that parse accepted.
    static ExceptionRange range(const uint8_t* in, bool caller32, uint32_t index) {
        return ExceptionRange::read(in + headerLength(caller32) + uint64_t{index} * ExceptionRange::SIZE);
    }
};
