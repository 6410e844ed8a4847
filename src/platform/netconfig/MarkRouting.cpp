/*
 * Installs and removes a policy rule that matches a firewall mark, and the local default route in
 * the table that rule points to. ruleRequest and routeRequest fill in their own header and
 * attributes and hand them to request, which opens a socket for a single exchange. Adds and
 * deletes build the same description, so a delete matches what an add created.
 */
#include "platform/netconfig/MarkRouting.h"

#include "platform/netconfig/NetConfigSocket.h"

#include <libmnl/libmnl.h>
#include <linux/fib_rules.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <vector>

namespace platform {

namespace {

// One request of `type` with its fixed header, filled by `fill`; 0 or the kernel's errno.
template <typename Header, typename Fill> int request(uint16_t type, uint16_t flags, Fill fill) {
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* message = mnl_nlmsg_put_header(buffer.data());
    message->nlmsg_type = type;
    message->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
    fill(message, static_cast<Header*>(mnl_nlmsg_put_extra_header(message, sizeof(Header))));
    NetConfigSocket socket;
    // The handler has nothing to read; returning true keeps exchange going until the
    // acknowledgement, which carries the kernel's verdict.
    return socket.openError() != 0 ? socket.openError()
                                   : socket.exchange(message, [](const nlmsghdr*) { return true; });
}

int ruleRequest(uint16_t type, uint16_t flags, uint32_t mark, uint32_t table) {
    return request<fib_rule_hdr>(type, flags, [&](nlmsghdr* message, fib_rule_hdr* header) {
        header->family = AF_INET;
        header->action = FR_ACT_TO_TBL;
        // The header's table field has only 8 bits, so the number travels in the 32-bit attribute:
        // table 1000 would not fit here.
        header->table = RT_TABLE_UNSPEC;
        mnl_attr_put_u32(message, FRA_TABLE, table);
        mnl_attr_put_u32(message, FRA_FWMARK, mark);
        // All 32 bits take part in the comparison, so a rule for mark 1 does not match 0x101.
        mnl_attr_put_u32(message, FRA_FWMASK, 0xFFFFFFFF);
    });
}

// The route "local 0.0.0.0/0 dev lo" of the table.
int routeRequest(uint16_t type, uint16_t flags, uint32_t table) {
    return request<rtmsg>(type, flags, [&](nlmsghdr* message, rtmsg* header) {
        header->rtm_family = AF_INET;
        header->rtm_table = RT_TABLE_UNSPEC;
        header->rtm_protocol = RTPROT_BOOT;
        header->rtm_scope = RT_SCOPE_HOST;
        header->rtm_type = RTN_LOCAL;
        mnl_attr_put_u32(message, RTA_TABLE, table);
        mnl_attr_put_u32(message, RTA_OIF, if_nametoindex("lo"));
    });
}

} // namespace

int addMarkToLocalRouting(uint32_t mark, uint32_t table) {
    int error = ruleRequest(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL, mark, table);
    if (error != 0 && error != EEXIST)
        return error;
    error = routeRequest(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, table);
    if (error != 0 && error != EEXIST) {
        removeMarkToLocalRouting(mark, table);
        return error;
    }
    return 0;
}

// The first delete that fails, as it does once no rule matches, ends the loop: three duplicates
// take four requests. The route's result is dropped, since the caller gets none.
void removeMarkToLocalRouting(uint32_t mark, uint32_t table) {
    // Each delete takes one matching rule; a bound keeps a kernel that always agrees from looping.
    for (int left = 64; left > 0 && ruleRequest(RTM_DELRULE, 0, mark, table) == 0; --left) {
    }
    routeRequest(RTM_DELROUTE, 0, table);
}

} // namespace platform
