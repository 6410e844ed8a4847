/*
 * Tests addresses and ports against a destination's inclusive ranges. Addresses are stored in
 * network order and converted for each comparison, while ports are compared as they stand. A zero
 * end means "same as the start" only once complete() has replaced it: before that, a range with a
 * nonzero start contains nothing.
 */
#include "qrtp/Destination.h"

#include <bit>

namespace {

uint32_t hostOrder(uint32_t networkOrder) {
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap32(networkOrder);
    return networkOrder;
}

// [first, last] overlaps [otherFirst, otherLast]: an end of the first inside the second, or the
// first enclosing the second.
template <class T> bool rangesOverlap(T first, T last, T otherFirst, T otherLast) {
    // Ports 80-90 and 90-100 overlap through the shared end 90; 1-20 against 5-10 has neither end
    // inside and is caught by the last test.
    return (first >= otherFirst && first <= otherLast) || (last >= otherFirst && last <= otherLast) ||
           (first < otherFirst && last > otherLast);
}

} // namespace

Destination::Destination(uint32_t ipFrom, uint32_t ipTo, uint16_t portFrom, uint16_t portTo,
                         const std::string& hostName, bool confirm)
    : ipFrom(ipFrom), ipTo(ipTo), portFrom(portFrom), portTo(portTo), hostName(hostName), confirm(confirm) {}

void Destination::complete() {
    if (ipTo == 0)
        ipTo = ipFrom;
    if (portTo == 0)
        portTo = portFrom;
}

bool Destination::overlaps(uint32_t otherIpFrom, uint32_t otherIpTo, uint16_t otherPortFrom,
                           uint16_t otherPortTo) const {
    return rangesOverlap(hostOrder(otherIpFrom), hostOrder(otherIpTo), hostOrder(ipFrom), hostOrder(ipTo)) &&
           rangesOverlap(otherPortFrom, otherPortTo, portFrom, portTo);
}

bool Destination::contains(uint32_t ip, uint16_t port) const {
    const uint32_t host = hostOrder(ip);
    return host >= hostOrder(ipFrom) && host <= hostOrder(ipTo) && port >= portFrom && port <= portTo;
}
