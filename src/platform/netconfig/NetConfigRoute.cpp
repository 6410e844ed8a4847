/*
 * Asks the kernel which route it would take to one IPv4 address and gives the index of the
 * interface it leaves by. The request has no dump flag, so the answer is a single lookup and not
 * the routing table. The index is 0 on every failure.
 */
#include "platform/netconfig/NetConfig.h"
#include "platform/netconfig/NetConfigSocket.h"
#include "platform/system/SystemError.h"

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <cerrno>
#include <vector>

namespace platform {
namespace {

int keepOutputInterface(const nlattr* attribute, void* data) {
    if (mnl_attr_get_type(attribute) == RTA_OIF && mnl_attr_validate(attribute, MNL_TYPE_U32) == 0)
        *static_cast<int*>(data) = static_cast<int>(mnl_attr_get_u32(attribute));
    return MNL_CB_OK;
}

} // namespace

uint32_t bestInterface(uint32_t destination, int& interfaceIndex) {
    interfaceIndex = 0;
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* request = mnl_nlmsg_put_header(buffer.data());
    request->nlmsg_type = RTM_GETROUTE;
    // The acknowledgement ends the exchange: the handler returns true throughout, so without it
    // the read would run into the timeout.
    request->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    auto* header = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(request, sizeof(rtmsg)));
    header->rtm_family = AF_INET;
    header->rtm_dst_len = 32;
    mnl_attr_put_u32(request, RTA_DST, destination);

    int found = 0;
    NetConfigSocket socket;
    const int error = socket.exchange(request, [&found](const nlmsghdr* message) {
        if (message->nlmsg_type == RTM_NEWROUTE)
            mnl_attr_parse(message, sizeof(rtmsg), keepOutputInterface, &found);
        return true;
    });
    if (error != 0)
        return windowsErrorFromErrno(error);
    // An answer without a usable RTA_OIF leaves found at 0 and counts as an unreachable network.
    if (found <= 0)
        return windowsErrorFromErrno(ENETUNREACH);
    interfaceIndex = found;
    return 0;
}

} // namespace platform
