#pragma once

// An inclusive range of IPv4 addresses (host order) whose traffic the driver passes without
// asking its controller. A range whose low end lies above its high end covers nothing.

#include <cstdint>
#include <span>

struct ExceptionRange {
    static constexpr uint32_t SIZE = 8;

    uint32_t low = 0;
    uint32_t high = 0;

    bool operator==(const ExceptionRange&) const = default;
    bool covers(uint32_t address) const { return low <= address && address <= high; }

    // Excepted when some range covers the local address and some range, not necessarily the same,
    // covers the remote one. {0, 0} covers the unbound local address.
    static bool coverBoth(std::span<const ExceptionRange> ranges, uint32_t local, uint32_t remote);

    void write(uint8_t* out) const;
    static ExceptionRange read(const uint8_t* in);
};
