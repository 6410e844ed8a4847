#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One IPv4 address of a local interface; both fields in network byte order.
struct InterfaceIpv4Address {
    uint32_t address = 0;
    uint32_t mask = 0;
};

// What the program asks about this computer's network interfaces and name. Everything goes through
// NetInterfaces::current(), so tests can install a stand-in describing another computer.
class NetInterfaces {
public:
    virtual ~NetInterfaces() = default;

    // The IPv4 address table: every IPv4 address of every interface, in interface order, with its
    // subnet mask (0 when the interface has none). False when the table cannot be read.
    virtual bool localIpv4Addresses(std::vector<InterfaceIpv4Address>& out) = 0;
    // The hardware address of the first Ethernet adapter in interface order that is up (loopback
    // never counts). False when there is none.
    virtual bool ethernetAddress(uint8_t (&out)[6]) = 0;
    // The computer's host name; "" when it cannot be read.
    virtual std::string computerName() = 0;

    static NetInterfaces& current();
    // Installs a stand-in for the whole process; nullptr puts the system's back. Tests only.
    static void install(NetInterfaces* source);
};

} // namespace platform
