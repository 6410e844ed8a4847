/*
 * Adds or deletes one IPv4 address of an interface by an acknowledged rtnetlink request and
 * reports the outcome as a Windows error number. Both public calls check their arguments, then let
 * changeAddress build and send the message and return an errno. They translate the errnos that
 * mean something special for their operation and leave the others to commonError.
 */
#include "platform/netconfig/NetConfig.h"
#include "platform/netconfig/NetConfigSocket.h"
#include "platform/system/SystemError.h"

#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <cerrno>
#include <vector>

namespace platform {
namespace {

constexpr uint32_t kAddressInvalidParameter = 87;
constexpr uint32_t kAccessDenied = 5;

// Sends one address request with the address as both local and peer, as a plain (not
// point-to-point) interface expects.
int changeAddress(uint16_t type, uint16_t flags, int interfaceIndex, uint32_t address, uint8_t prefixLength) {
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* request = mnl_nlmsg_put_header(buffer.data());
    request->nlmsg_type = type;
    request->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | flags;
    auto* header = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(request, sizeof(ifaddrmsg)));
    header->ifa_family = AF_INET;
    header->ifa_prefixlen = prefixLength;
    header->ifa_scope = RT_SCOPE_UNIVERSE;
    header->ifa_index = static_cast<unsigned>(interfaceIndex);
    mnl_attr_put_u32(request, IFA_LOCAL, address);
    mnl_attr_put_u32(request, IFA_ADDRESS, address);
    // /31 and /32 have no directed broadcast.
    if (type == RTM_NEWADDR && prefixLength < 31)
        mnl_attr_put_u32(request, IFA_BROADCAST, address | ~ipv4MaskOfPrefix(prefixLength));
    NetConfigSocket socket;
    // A socket that could not be opened needs no check here, because exchange returns that errno
    // before it sends anything.
    return socket.exchange(request, [](const nlmsghdr*) { return true; });
}

uint32_t commonError(int error) {
    if (error == EPERM || error == EACCES)
        return kAccessDenied;
    return windowsErrorFromErrno(error);
}

} // namespace

uint32_t addIpv4Address(int interfaceIndex, uint32_t address, uint8_t prefixLength) {
    // Interface indexes start at 1, and a negative one would become a huge unsigned value in the
    // header.
    if (interfaceIndex <= 0 || prefixLength > 32)
        return kAddressInvalidParameter;
    // NLM_F_EXCL asks for a new address only, so a duplicate comes back as EEXIST and not as a
    // silent success.
    const int error =
        changeAddress(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, interfaceIndex, address, prefixLength);
    if (error == EEXIST)
        return kErrorAddressPresent;
    return commonError(error);
}

uint32_t deleteIpv4Address(int interfaceIndex, uint32_t address, uint8_t prefixLength) {
    if (interfaceIndex <= 0 || prefixLength > 32)
        return kAddressInvalidParameter;
    const int error = changeAddress(RTM_DELADDR, 0, interfaceIndex, address, prefixLength);
    // An interface that is gone has none of its addresses left either.
    if (error == EADDRNOTAVAIL || error == ENOENT || error == ESRCH || error == ENODEV)
        return kErrorNotFound;
    return commonError(error);
}

} // namespace platform
