/*
 * Reports the host's IPv4 addresses, an Ethernet hardware address and the host name. Callers reach
 * it through NetInterfaces::current, which gives the installed source or, without one, the static
 * systemNetInterfaces. That default keeps no state: each call asks the system anew.
 */
#include "platform/netconfig/NetInterfaces.h"

#include <atomic>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

// Gives 0 for a null or non-IPv4 address, so an entry without a netmask gets mask 0.
uint32_t ipv4Of(const sockaddr* address) {
    if (address == nullptr || address->sa_family != AF_INET)
        return 0;
    sockaddr_in in;
    std::memcpy(&in, address, sizeof in);
    return in.sin_addr.s_addr;
}

// getifaddrs lists the interfaces in index order, which is the order of the system's address
// table: each interface's link entry (AF_PACKET) and then its addresses.
class SystemNetInterfaces final : public NetInterfaces {
public:
    bool localIpv4Addresses(std::vector<InterfaceIpv4Address>& out) override {
        out.clear();
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0)
            return false;
        for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
            // Loopback and interfaces that are down are kept here, unlike in ethernetAddress, and
            // an interface with two addresses gives two entries.
            if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET)
                continue;
            out.push_back(InterfaceIpv4Address{ipv4Of(a->ifa_addr), ipv4Of(a->ifa_netmask)});
        }
        freeifaddrs(list);
        return true;
    }

    bool ethernetAddress(uint8_t (&out)[6]) override {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0)
            return false;
        bool found = false;
        for (const ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
            // An interface that is down counts as a disabled adapter, which is not listed.
            if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET ||
                (a->ifa_flags & IFF_LOOPBACK) != 0 || (a->ifa_flags & IFF_UP) == 0)
                continue;
            sockaddr_ll link;
            std::memcpy(&link, a->ifa_addr, sizeof link);
            // out is a reference to an array, so sizeof gives 6 and not the size of a pointer;
            // shorter hardware addresses are passed over.
            if (link.sll_hatype != ARPHRD_ETHER || link.sll_halen < sizeof out)
                continue;
            std::memcpy(out, link.sll_addr, sizeof out);
            found = true;
        }
        freeifaddrs(list);
        return found;
    }

    std::string computerName() override {
        // The last byte is kept out of the size given and stays zero, so a name cut to fit still
        // ends.
        char name[256] = {};
        if (gethostname(name, sizeof name - 1) != 0)
            return std::string();
        return std::string(name);
    }
};

SystemNetInterfaces systemNetInterfaces;
std::atomic<NetInterfaces*> installed{nullptr};

} // namespace

NetInterfaces& NetInterfaces::current() {
    NetInterfaces* source = installed.load(std::memory_order_acquire);
    return source != nullptr ? *source : systemNetInterfaces;
}

// Null brings the system source back. The release store pairs with the acquire load in current, so
// a thread that gets the pointer also sees the object as it was built. The source is not owned: it
// must outlive every reference current has handed out.
void NetInterfaces::install(NetInterfaces* source) {
    installed.store(source, std::memory_order_release);
}

} // namespace platform
