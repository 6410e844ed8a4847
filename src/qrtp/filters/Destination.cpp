/*
 * Tests addresses and ports against one destination's inclusive ranges. Addresses are converted to
 * host order for each comparison, while ports are compared as they are. complete() has to run
 * before the tests when a last address or port was left at 0, since the tests take the bounds
 * literally.
 */
#include "qrtp/filters/Destination.h"

#include "platform/net/SocketBind.h"

namespace {

// [first, last] overlaps [otherFirst, otherLast]: an end of the first inside the second, or the
// first enclosing the second.
template <class T> bool rangesOverlap(T first, T last, T otherFirst, T otherLast) {
    // The third test is needed when neither end lies inside: 1-100 against 20-30 passes only
    // there, while 5-10 against 8-20 already passes on its last end.
    return (first >= otherFirst && first <= otherLast) || (last >= otherFirst && last <= otherLast) ||
           (first < otherFirst && last > otherLast);
}

} // namespace

Destination::Destination(uint32_t ipFrom, uint32_t ipTo, uint16_t portFrom, uint16_t portTo,
                         const std::string& hostName, bool confirm)
    : ipFrom(ipFrom), ipTo(ipTo), portFrom(portFrom), portTo(portTo), hostName(hostName), confirm(confirm) {}

void Destination::complete() {
    // An open end makes a range of one: ports 443 to 0 become 443 to 443. Without this, contains()
    // would find no port in it.
    if (ipTo == 0)
        ipTo = ipFrom;
    if (portTo == 0)
        portTo = portFrom;
}

bool Destination::overlaps(uint32_t otherIpFrom, uint32_t otherIpTo, uint16_t otherPortFrom,
                           uint16_t otherPortTo) const {
    return rangesOverlap(platform::addressFromNetwork(otherIpFrom), platform::addressFromNetwork(otherIpTo),
                         platform::addressFromNetwork(ipFrom), platform::addressFromNetwork(ipTo)) &&
           rangesOverlap(otherPortFrom, otherPortTo, portFrom, portTo);
}

bool Destination::contains(uint32_t ip, uint16_t port) const {
    const uint32_t host = platform::addressFromNetwork(ip);
    return host >= platform::addressFromNetwork(ipFrom) && host <= platform::addressFromNetwork(ipTo) &&
           port >= portFrom && port <= portTo;
}
