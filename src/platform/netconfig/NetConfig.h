#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The IPv4 part of the system's network configuration, in place of the IP Helper interface, over
// rtnetlink. Results are 0 or a Windows error number: 1221 an address that is already present, 5
// access denied (not root), 1168 an address that is not there to delete, 87 an invalid argument,
// 1460 the kernel gave no answer in time; other failures map their errno.

// One IPv4 address of an interface.
struct Ipv4AddressEntry {
    uint32_t address = 0; // network order
    uint32_t mask = 0;    // network order
    uint8_t prefixLength = 0;
    int interfaceIndex = 0;
    std::string interfaceName;
};

constexpr uint32_t kErrorAddressPresent = 1221;
constexpr uint32_t kErrorNotFound = 1168;

// The mask (network order) of a prefix length of at most 32.
uint32_t ipv4MaskOfPrefix(uint8_t prefixLength);

// Every IPv4 address of every interface, in interface order.
uint32_t readIpv4AddressTable(std::vector<Ipv4AddressEntry>& out);

// Adds the address (network order) with its prefix to the interface; its broadcast address is the
// directed broadcast of that prefix.
uint32_t addIpv4Address(int interfaceIndex, uint32_t address, uint8_t prefixLength);
// Deletes the address with that prefix from the interface.
uint32_t deleteIpv4Address(int interfaceIndex, uint32_t address, uint8_t prefixLength);

// Stands for AddIPAddress: adds the address with a contiguous mask (both network order) to the
// interface, unless it is on any interface already (1221), and gives its NTE context. The context
// holds the interface index and the prefix length, so that any process can delete the address
// again with deleteIpAddress.
uint32_t addIpAddress(uint32_t address, uint32_t mask, int interfaceIndex, uint32_t& nteContext);
// Stands for DeleteIPAddress; the address completes what the context names.
uint32_t deleteIpAddress(uint32_t nteContext, uint32_t address);

// The interface by which the route to the destination (network order) leaves.
uint32_t bestInterface(uint32_t destination, int& interfaceIndex);

} // namespace platform
