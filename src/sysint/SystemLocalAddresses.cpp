/*
 * Forwards both address questions to the free functions of the same names; the leading :: keeps
 * each method from calling itself.
 */
#include "sysint/SystemLocalAddresses.h"

#include "sysint/netconfig/LocalNetworkConfiguration.h"

bool SystemLocalAddresses::isLocalAddress(uint32_t address) {
    return ::isLocalAddress(address);
}

bool SystemLocalAddresses::isLocalBroadcastAddress(uint32_t address) {
    return ::isLocalBroadcastAddress(address);
}
