#include "quillon/address/HelperAddress.h"

#include "base/log/Logger.h"
#include "platform/netconfig/NetConfig.h"
#include "platform/system/SystemError.h"

#include <netinet/in.h>

#include <cstdio>
#include <vector>

namespace {

// The machine's IPv4 address table, read afresh for every check.
bool readTable(std::vector<platform::Ipv4AddressEntry>& table) {
    const uint32_t error = platform::readIpv4AddressTable(table);
    if (error != 0) {
        LOG_AT(4, "ADDRESS: COULD NOT GET IP ADDRESS TABLE, (%d)", static_cast<int>(error));
        return false;
    }
    return true;
}

bool sameNetwork(uint32_t a, uint32_t b, uint32_t mask) {
    return (a & mask) == (b & mask);
}

} // namespace

bool helper_address_text(uint32_t address, char text[HELPER_ADDRESS_TEXT_SIZE]) {
    const auto* octets = reinterpret_cast<const uint8_t*>(&address);
    const int written =
        std::snprintf(text, HELPER_ADDRESS_TEXT_SIZE, "%hu.%hu.%hu.%hu",
                      static_cast<unsigned short>(octets[0]), static_cast<unsigned short>(octets[1]),
                      static_cast<unsigned short>(octets[2]), static_cast<unsigned short>(octets[3]));
    return written > 0 && written < static_cast<int>(HELPER_ADDRESS_TEXT_SIZE);
}

uint32_t helper_address_mask(uint32_t address) {
    const uint32_t hostOrder = ntohl(address);
    if (hostOrder == 0)
        return 0;
    // The walk stops at the first set bit above a clear one: the bits below it are the host part.
    bool clearSeen = false;
    int bit = 0;
    for (; bit < 31; ++bit) {
        const bool set = (hostOrder >> bit & 1u) != 0;
        if (set && clearSeen)
            break;
        clearSeen = clearSeen || !set;
    }
    if (bit == 31)
        return 0;
    return platform::ipv4MaskOfPrefix(static_cast<uint8_t>(31 - bit));
}

int helper_address_used(uint32_t address, int* assigned) {
    std::vector<platform::Ipv4AddressEntry> table;
    if (!readTable(table)) {
        LOG_AT(1, "ADDRESS: COULD NOT GET IP ADDRESS TABLE");
        return 1;
    }
    const uint32_t derived = helper_address_mask(address);
    for (const platform::Ipv4AddressEntry& row : table) {
        if (row.mask == 0 || row.address == 0)
            continue;
        if (row.address == address) {
            LOG_AT(2, "ADDRESS: THE IP ADDRESS WAS ALREADY ASSIGNED TO AN ADAPTER");
            *assigned = 1;
            return 1;
        }
        if (sameNetwork(row.address, address, row.mask) || sameNetwork(row.address, address, derived)) {
            LOG_AT(4, "ADDRESS: THE IP ADDRESS HAD A CONFLICT WITH AN OVERLAPPING SUBNET");
            return 1;
        }
    }
    return 0;
}

int helper_address_conflict(uint32_t address, uint32_t server) {
    if (sameNetwork(server, address, helper_address_mask(address))) {
        LOG_AT(1, "ADDRESS: SERVER AND CLIENT IS ON SAME NETWORK");
        return 1;
    }
    return 0;
}

int helper_address_present(uint32_t address) {
    std::vector<platform::Ipv4AddressEntry> table;
    if (!readTable(table))
        return -1;
    for (const platform::Ipv4AddressEntry& row : table) {
        if (row.address == address)
            return 1;
    }
    return 0;
}
