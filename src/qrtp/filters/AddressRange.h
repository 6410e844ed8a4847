#pragma once

#include <cstdint>

// An inclusive range of IPv4 addresses; each user says which byte order it keeps.
struct AddressRange {
    uint32_t from = 0;
    uint32_t to = 0;

    bool operator==(const AddressRange&) const = default;
    // For a range kept in network order: the address (network order) lies inside it, compared in
    // host order.
    bool contains(uint32_t address) const;
    // For a range kept in network order: it covers every address (0.0.0.0 or 0.0.0.1 up to
    // 255.255.255.254 or 255.255.255.255).
    bool isAny() const;
};
