#pragma once

#include <cstdint>

// An inclusive range of IPv4 addresses; each user says which byte order it keeps.
struct AddressRange {
    uint32_t from = 0;
    uint32_t to = 0;

    bool operator==(const AddressRange&) const = default;
};
