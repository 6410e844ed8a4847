#pragma once

#include <cstdint>

// The computer's own IPv4 addresses, read from the interface table on every call. Callers get it
// by reference so tests can stand in their own table.
class LocalAddresses {
public:
    virtual ~LocalAddresses() = default;

    // The address (host order) belongs to one of the interfaces; false when the table cannot be
    // read.
    virtual bool isLocalAddress(uint32_t address) = 0;
    // The address (network order) is some interface's directed broadcast (address | ~mask).
    virtual bool isLocalBroadcastAddress(uint32_t address) = 0;
};
