/*
 * Asks the kernel's connection tracking over netlink about one IPv4 TCP connection and reads
 * end-points out of the reply. ask() builds the request, exchanges it on a socket opened for that
 * one call and leaves the reply in the caller's buffer; tupleIn() then walks the nested attributes
 * there, so the buffer must outlive the pointer ask() returns. One entry point looks a connection
 * up by its reply direction to learn the original one. The other looks it up by its original
 * direction, compares the reply one, and deletes the entry on a match.
 */
#include "platform/net/ConnectionOrigin.h"

#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// A netlink message under construction: attributes appended, nests closed in order.
struct Request {
    // Zeroed, so the padding between attributes goes out as zeros. put() does not check the room
    // left: the single tuple ask() builds takes 72 bytes, and larger requests need this size
    // looked at again.
    alignas(nlmsghdr) uint8_t bytes[256] = {};
    size_t length = NLMSG_LENGTH(sizeof(nfgenmsg));

    void put(uint16_t type, const void* value, uint16_t size) {
        auto* attribute = reinterpret_cast<nlattr*>(bytes + length);
        attribute->nla_type = type;
        attribute->nla_len = static_cast<uint16_t>(NLA_HDRLEN + size);
        if (size != 0)
            std::memcpy(bytes + length + NLA_HDRLEN, value, size);
        // The attribute's own length leaves out the padding, but the next one must start on a
        // multiple of four: the one-byte protocol number states 5 and takes 8.
        length += NLA_ALIGN(attribute->nla_len);
    }
    size_t open(uint16_t type) {
        const size_t at = length;
        put(static_cast<uint16_t>(type | NLA_F_NESTED), nullptr, 0);
        return at;
    }
    void close(size_t at) {
        // A nest's length counts its header and all that was put since open(): the address nest
        // comes to 4 + 8 + 8 = 20. What is put after the close lies outside it.
        reinterpret_cast<nlattr*>(bytes + at)->nla_len = static_cast<uint16_t>(length - at);
    }
};

// The attribute of this type among those in [begin, end), or none.
const nlattr* find(const uint8_t* begin, const uint8_t* end, uint16_t type) {
    while (begin + NLA_HDRLEN <= end) {
        const auto* attribute = reinterpret_cast<const nlattr*>(begin);
        // A length shorter than the header could keep the walk from advancing, and one past the
        // end would lead reads out of the message, so either ends the search.
        if (attribute->nla_len < NLA_HDRLEN || begin + attribute->nla_len > end)
            return nullptr;
        // The mask takes off the flag bits, so a nest matches whether or not it carries
        // NLA_F_NESTED.
        if ((attribute->nla_type & NLA_TYPE_MASK) == type)
            return attribute;
        begin += NLA_ALIGN(attribute->nla_len);
    }
    return nullptr;
}

// Passes a missing outer attribute on as null, so look-ups can be chained and only value() at the
// end has to test.
const nlattr* inside(const nlattr* outer, uint16_t type) {
    if (outer == nullptr)
        return nullptr;
    const auto* start = reinterpret_cast<const uint8_t*>(outer) + NLA_HDRLEN;
    return find(start, reinterpret_cast<const uint8_t*>(outer) + outer->nla_len, type);
}

// A payload longer than T is accepted and its first bytes are taken; out is left alone on failure.
template <typename T> bool value(const nlattr* attribute, T& out) {
    if (attribute == nullptr || attribute->nla_len < NLA_HDRLEN + sizeof(T))
        return false;
    std::memcpy(&out, reinterpret_cast<const uint8_t*>(attribute) + NLA_HDRLEN, sizeof(T));
    return true;
}

// Sends the message about the tracked TCP connection whose tuple of this direction runs from
// `from` to `to` (network order), and reads the kernel's answer into `answer`: the answer's header,
// or null with errno when the kernel answered an error or nothing. An acknowledgement (asked for by
// `flags`) is an answer of error 0.
const nlmsghdr* ask(uint16_t message, uint16_t flags, uint16_t direction, const Ipv4Endpoint& from,
                    const Ipv4Endpoint& to, uint8_t (&answer)[4096]) {
    Request request;
    auto* header = reinterpret_cast<nlmsghdr*>(request.bytes);
    header->nlmsg_type = static_cast<uint16_t>(NFNL_SUBSYS_CTNETLINK << 8 | message);
    header->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
    header->nlmsg_seq = 1;
    auto* family = static_cast<nfgenmsg*>(NLMSG_DATA(header));
    family->nfgen_family = AF_INET;
    family->version = NFNETLINK_V0;
    const size_t tuple = request.open(direction);
    const size_t addresses = request.open(CTA_TUPLE_IP);
    request.put(CTA_IP_V4_SRC, &from.address, 4);
    request.put(CTA_IP_V4_DST, &to.address, 4);
    request.close(addresses);
    const size_t ports = request.open(CTA_TUPLE_PROTO);
    const uint8_t tcp = IPPROTO_TCP;
    request.put(CTA_PROTO_NUM, &tcp, 1);
    request.put(CTA_PROTO_SRC_PORT, &from.port, 2);
    request.put(CTA_PROTO_DST_PORT, &to.port, 2);
    request.close(ports);
    request.close(tuple);
    // The total is known only once the last nest has been closed.
    header->nlmsg_len = static_cast<uint32_t>(request.length);

    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_NETFILTER);
    if (fd < 0)
        return nullptr;
    // The kernel answers at once; the time-out only bounds a kernel that does not.
    const timeval limit{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t got = -1;
    // After a failed or short send `got` stays -1, and the unfilled answer is never read as a
    // message.
    if (sendto(fd, request.bytes, request.length, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(request.length))
        got = recv(fd, answer, sizeof answer, 0);
    // close() may change errno, which callers are promised from the exchange itself.
    const int error = errno;
    close(fd);
    errno = error;
    const auto* reply = reinterpret_cast<const nlmsghdr*>(answer);
    if (got <= 0 || !NLMSG_OK(reply, static_cast<size_t>(got)))
        return nullptr;
    if (reply->nlmsg_type == NLMSG_ERROR) {
        // The kernel reports errors negated, so -ENOENT becomes ENOENT here, and 0 is the
        // acknowledgement. A message too short to hold the error becomes EIO.
        errno = reply->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))
                    ? -static_cast<const nlmsgerr*>(NLMSG_DATA(reply))->error
                    : EIO;
        return errno == 0 ? reply : nullptr;
    }
    return reply;
}

// The tuple of this direction in the kernel's answer about a tracked connection.
bool tupleIn(const nlmsghdr* reply, uint16_t direction, Ipv4Endpoint& source, Ipv4Endpoint& destination) {
    // The attributes follow the netfilter header. A reply too short to hold that header puts begin
    // past end, which is tested before the search.
    const auto* begin = static_cast<const uint8_t*>(NLMSG_DATA(reply)) + NLMSG_ALIGN(sizeof(nfgenmsg));
    const auto* end = reinterpret_cast<const uint8_t*>(reply) + reply->nlmsg_len;
    const nlattr* tuple = begin <= end ? find(begin, end, direction) : nullptr;
    const nlattr* ip = inside(tuple, CTA_TUPLE_IP);
    const nlattr* proto = inside(tuple, CTA_TUPLE_PROTO);
    // Values are copied out one by one, so on false some of the outputs may already have been
    // overwritten.
    if (!value(inside(ip, CTA_IP_V4_SRC), source.address) ||
        !value(inside(ip, CTA_IP_V4_DST), destination.address) ||
        !value(inside(proto, CTA_PROTO_SRC_PORT), source.port) ||
        !value(inside(proto, CTA_PROTO_DST_PORT), destination.port)) {
        errno = EPROTO;
        return false;
    }
    return true;
}

} // namespace

// Suppose an application on port 5000 asked for port 443 and was redirected to a listener on 8080.
// The look-up is then by the reply tuple, 8080 to 5000, and the original tuple in the answer gives
// 5000 as source and 443 as destination.
bool connectionOrigin(int accepted, Ipv4Endpoint& source, Ipv4Endpoint& destination) {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localSize = sizeof local;
    socklen_t peerSize = sizeof peer;
    if (getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
        return false;
    // The request is built for AF_INET alone, so a socket of another family is refused before its
    // address is read as an IPv4 one.
    if (local.sin_family != AF_INET || peer.sin_family != AF_INET) {
        errno = EAFNOSUPPORT;
        return false;
    }
    // The answer's direction runs from this socket to the peer it sees.
    alignas(nlmsghdr) uint8_t answer[4096];
    const nlmsghdr* reply =
        ask(IPCTNL_MSG_CT_GET, 0, CTA_TUPLE_REPLY, {local.sin_addr.s_addr, local.sin_port},
            {peer.sin_addr.s_addr, peer.sin_port}, answer);
    return reply != nullptr && tupleIn(reply, CTA_TUPLE_ORIG, source, destination);
}

bool dropRedirectTo(const Ipv4Endpoint& source, const Ipv4Endpoint& destination, const Ipv4Endpoint& to) {
    alignas(nlmsghdr) uint8_t answer[4096];
    const nlmsghdr* reply = ask(IPCTNL_MSG_CT_GET, 0, CTA_TUPLE_ORIG, source, destination, answer);
    Ipv4Endpoint from;
    Ipv4Endpoint toward;
    // The reply tuple's source is whoever really answers: the destination itself without a
    // redirect, `to` with one. `toward` is filled only because tupleIn() reads both ends.
    if (reply == nullptr || !tupleIn(reply, CTA_TUPLE_REPLY, from, toward) || from.address != to.address ||
        from.port != to.port)
        return false;
    // Without NLM_F_ACK a successful delete would bring no answer, and ask() would sit out its
    // one-second time-out. The buffer can be reused, as the end-points were copied out of it.
    ask(IPCTNL_MSG_CT_DELETE, NLM_F_ACK, CTA_TUPLE_ORIG, source, destination, answer);
    return true;
}

} // namespace platform
