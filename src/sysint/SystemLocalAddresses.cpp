#include "sysint/SystemLocalAddresses.h"

#include "platform/NetConfig.h"

#include <bit>
#include <vector>

namespace {

uint32_t networkOrderOf(uint32_t hostOrder) {
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap32(hostOrder);
    return hostOrder;
}

} // namespace

bool SystemLocalAddresses::isLocalAddress(uint32_t address) {
    std::vector<platform::Ipv4AddressEntry> table;
    if (platform::readIpv4AddressTable(table) != 0)
        return false;
    const uint32_t wanted = networkOrderOf(address);
    for (const platform::Ipv4AddressEntry& entry : table) {
        if (entry.address == wanted)
            return true;
    }
    return false;
}

bool SystemLocalAddresses::isLocalBroadcastAddress(uint32_t address) {
    std::vector<platform::Ipv4AddressEntry> table;
    if (platform::readIpv4AddressTable(table) != 0)
        return false;
    for (const platform::Ipv4AddressEntry& entry : table) {
        // A /31 or /32 network has no directed broadcast: address | ~mask would be a host address
        // (for /32 the interface's own).
        if (entry.prefixLength < 31 && (entry.address | ~entry.mask) == address)
            return true;
    }
    return false;
}
