/*
 * Checks an address against the machine's IPv4 table and against the server it is meant to reach.
 * Two addresses overlap when they are equal under a mask, either an adapter's own or the one
 * derived from the address.
 */
#include "quillon/address/HelperAddress.h"

#include "base/log/Logger.h"
#include "platform/netconfig/NetConfig.h"
#include "platform/system/SystemError.h"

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

int helper_address_used(uint32_t address, int* assigned) {
    std::vector<platform::Ipv4AddressEntry> table;
    // *assigned is left as it was, so a caller that set it to 0 sees a conflict rather than its
    // own address.
    if (!readTable(table)) {
        LOG_AT(1, "ADDRESS: COULD NOT GET IP ADDRESS TABLE");
        return 1;
    }
    const uint32_t derived = helper_address_mask(address);
    for (const platform::Ipv4AddressEntry& row : table) {
        // A zero mask would make any two addresses look alike, since both sides become 0.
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

// Callers must tell -1 from 0: removal takes 0 alone as gone, and resuming takes 1 alone as
// present.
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
