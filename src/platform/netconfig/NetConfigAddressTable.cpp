/*
 * Reads the kernel's IPv4 addresses over rtnetlink into a table. readIpv4AddressTable sends one
 * dump request, and the handler it passes to exchange turns each address message into an entry,
 * with keepAttribute picking out the attributes. Entries gather in a local table that replaces out
 * only once the dump has ended without error, so a failure leaves out empty, not half filled.
 */
#include "platform/netconfig/NetConfig.h"
#include "platform/netconfig/NetConfigSocket.h"
#include "platform/system/SystemError.h"

#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <vector>

namespace platform {
namespace {

// Pointers into the message being handled, good only during that handler call, as the receive
// buffer is used again. Null means the attribute was absent or malformed.
struct AddressAttributes {
    const nlattr* local = nullptr;
    const nlattr* address = nullptr;
    const nlattr* label = nullptr;
};

// Runs once per attribute. One that fails validation is passed over, and MNL_CB_OK goes on to the
// next, so it does not cost the message its other attributes.
int keepAttribute(const nlattr* attribute, void* data) {
    auto* found = static_cast<AddressAttributes*>(data);
    switch (mnl_attr_get_type(attribute)) {
    case IFA_LOCAL:
        if (mnl_attr_validate(attribute, MNL_TYPE_U32) == 0)
            found->local = attribute;
        break;
    case IFA_ADDRESS:
        if (mnl_attr_validate(attribute, MNL_TYPE_U32) == 0)
            found->address = attribute;
        break;
    case IFA_LABEL:
        if (mnl_attr_validate(attribute, MNL_TYPE_NUL_STRING) == 0)
            found->label = attribute;
        break;
    default:
        break;
    }
    return MNL_CB_OK;
}

// The name looked up by index is preferred because a label can be an alias such as eth0:1. The
// label serves when the lookup fails, for instance because the interface vanished after the kernel
// listed it.
std::string nameOfInterface(int index, const nlattr* label) {
    char name[IF_NAMESIZE] = {};
    if (if_indextoname(static_cast<unsigned>(index), name) != nullptr)
        return name;
    return label != nullptr ? mnl_attr_get_str(label) : "";
}

} // namespace

uint32_t ipv4MaskOfPrefix(uint8_t prefixLength) {
    if (prefixLength == 0)
        return 0;
    // For prefix 20, 0xffffffff >> 20 is 0x00000fff and its complement 0xfffff000, or
    // 255.255.240.0. Length 32 needs its own case, as shifting a 32-bit value by 32 is undefined.
    const uint32_t hostOrder = prefixLength >= 32 ? 0xffffffffu : ~(0xffffffffu >> prefixLength);
    return htonl(hostOrder);
}

uint32_t readIpv4AddressTable(std::vector<Ipv4AddressEntry>& out) {
    out.clear();
    NetConfigSocket socket;
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* request = mnl_nlmsg_put_header(buffer.data());
    request->nlmsg_type = RTM_GETADDR;
    request->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    auto* header = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(request, sizeof(ifaddrmsg)));
    header->ifa_family = AF_INET;

    std::vector<Ipv4AddressEntry> table;
    const int error = socket.exchange(request, [&table](const nlmsghdr* message) {
        // Skipped messages return true as well: false would end the whole dump, not just this
        // message.
        if (message->nlmsg_type != RTM_NEWADDR)
            return true;
        const auto* answer = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(message));
        if (answer->ifa_family != AF_INET)
            return true;
        AddressAttributes found;
        mnl_attr_parse(message, sizeof(ifaddrmsg), keepAttribute, &found);
        // On a point-to-point link IFA_ADDRESS is the peer; the interface's own is IFA_LOCAL.
        const nlattr* own = found.local != nullptr ? found.local : found.address;
        if (own == nullptr)
            return true;
        Ipv4AddressEntry entry;
        entry.address = mnl_attr_get_u32(own);
        entry.prefixLength = answer->ifa_prefixlen > 32 ? 32 : answer->ifa_prefixlen;
        entry.mask = ipv4MaskOfPrefix(entry.prefixLength);
        entry.interfaceIndex = static_cast<int>(answer->ifa_index);
        entry.interfaceName = nameOfInterface(entry.interfaceIndex, found.label);
        table.push_back(std::move(entry));
        return true;
    });
    if (error != 0)
        return windowsErrorFromErrno(error);
    out = std::move(table);
    return 0;
}

} // namespace platform
