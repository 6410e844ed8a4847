#pragma once

#include <cstdint>
#include <string>

// One destination range of a dynamic TCP or UDP tunnel: the addresses and ports of one resource.
// Shared through CountedPtr by the tunnel's list, the configuration builder and the driver
// controller's resource rules. Addresses are kept in network order and compared in host order.
class Destination {
public:
    Destination() = default;
    Destination(uint32_t ipFrom, uint32_t ipTo, uint16_t portFrom, uint16_t portTo,
                const std::string& hostName, bool confirm);

    // A last address or last port of 0 stands for the first one.
    void complete();
    // Both the address ranges and the port ranges overlap (addresses in network order).
    bool overlaps(uint32_t otherIpFrom, uint32_t otherIpTo, uint16_t otherPortFrom,
                  uint16_t otherPortTo) const;
    // The address (network order) and the port lie inside the ranges.
    bool contains(uint32_t ip, uint16_t port) const;

    uint32_t ipFrom = 0; // network order
    uint32_t ipTo = 0;   // network order
    uint16_t portFrom = 0;
    uint16_t portTo = 0;
    std::string hostName; // the resource's id
    bool confirm = false; // put connections to the user before they are opened
};
