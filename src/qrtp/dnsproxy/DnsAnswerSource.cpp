/*
 * Decides whether the sender of a datagram counts as a source for the answer to a directly sent
 * query. An ordinary query needs the same address and port; a broadcast one is judged by network
 * membership, worked out in host order from trailing one bits.
 */
#include "qrtp/dnsproxy/DnsAnswerSource.h"

#include "platform/net/SocketBind.h"
#include "qrtp/dnsproxy/DnsQueryHeader.h"
#include "qrtp/dnsproxy/LocalAddresses.h"

#include <bit>

namespace {

// Host bits of the widest and narrowest networks looked for around a sender.
constexpr int kWidestHostBits = 24;
constexpr int kNarrowestHostBits = 2;

uint32_t hostMask(int hostBits) {
    // Shifting a 32-bit value by 32 is undefined, so the full width is handled apart.
    return hostBits >= 32 ? LIMITED_BROADCAST : (uint32_t{1} << hostBits) - 1;
}

} // namespace

bool isInBroadcastNetwork(uint32_t sender, uint32_t broadcast) {
    const uint32_t host = platform::addressFromNetwork(sender);
    const uint32_t target = platform::addressFromNetwork(broadcast);
    const int hostBits = std::countr_one(target);
    if (hostBits == 0 || host == target)
        return false;
    return (host | hostMask(hostBits)) == target;
}

bool isOnLocalNetwork(uint32_t sender, LocalAddresses& localAddresses) {
    const uint32_t host = platform::addressFromNetwork(sender);
    for (int hostBits = kNarrowestHostBits; hostBits <= kWidestHostBits; ++hostBits) {
        const uint32_t broadcast = host | hostMask(hostBits);
        // A host whose low bits are already ones would be its own broadcast at this width.
        if (broadcast != host &&
            localAddresses.isLocalBroadcastAddress(platform::addressToNetwork(broadcast)))
            return true;
    }
    return false;
}

bool isAnswerSource(const platform::Ipv4Endpoint& sender, const platform::Ipv4Endpoint& server,
                    bool broadcast, LocalAddresses& localAddresses) {
    if (!broadcast)
        return sender.address == server.address && sender.port == server.port;
    // Must come first: with 32 trailing ones, isInBroadcastNetwork would accept nearly every
    // sender.
    if (platform::addressFromNetwork(server.address) == LIMITED_BROADCAST)
        return isOnLocalNetwork(sender.address, localAddresses);
    return isInBroadcastNetwork(sender.address, server.address);
}
