/*
 * Compares the user behind a loopback peer with an expected uid, for TCP connections and UDP
 * datagrams alike. Both checks look up the peer's socket and let matches decide and log; the UDP
 * check then also goes through the owners of the sender's port. A lookup that fails counts as a
 * refusal.
 */
#include "session/loader/LoaderPeerOwner.h"

#include "base/log/Logger.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/net/SocketPeer.h"

#include <unistd.h>

#include <vector>

namespace loader {

namespace {

// known is the result of the lookup that fills peer, so peer.uid is read only after known proved
// true. port is in network order and converted for the log.
bool matches(bool known, const platform::SocketPeer& peer, uint32_t uid, const char* what, uint16_t port) {
    if (!known) {
        LOG_INFO("Loader: refused a %s peer on port %u that the system cannot name", what,
                 static_cast<unsigned>(platform::portFromNetwork(port)));
        return false;
    }
    if (peer.uid != uid) {
        LOG_INFO("Loader: refused a %s peer of user %u on port %u", what, static_cast<unsigned>(peer.uid),
                 static_cast<unsigned>(platform::portFromNetwork(port)));
        return false;
    }
    return true;
}

} // namespace

uint32_t programUid() {
    return static_cast<uint32_t>(geteuid());
}

bool connectionOwnedBy(int socket, uint32_t uid) {
    platform::SocketPeer peer;
    platform::Ipv4Endpoint remote;
    // remote only supplies the port for the log; it has no part in the decision.
    platform::peerAddress(socket, remote);
    return matches(platform::loopbackPeerSocket(socket, peer), peer, uid, "TCP", remote.port);
}

bool datagramSenderOwnedBy(const platform::Ipv4Endpoint& sender, const platform::Ipv4Endpoint& receiver,
                           uint32_t uid) {
    platform::SocketPeer peer;
    if (!matches(platform::loopbackDatagramSender(sender, receiver, peer), peer, uid, "UDP", sender.port))
        return false;
    // The kernel names one socket of the sender's port, yet any socket bound there may have sent it:
    // another user who shares the port of one of ours is not taken for us.
    std::vector<uint32_t> owners;
    if (!platform::udpSocketOwnersAt(sender, owners)) {
        LOG_INFO("Loader: refused a UDP peer on port %u whose sockets the system cannot list",
                 static_cast<unsigned>(platform::portFromNetwork(sender.port)));
        return false;
    }
    // One foreign owner is enough: with uid 1000, the owners 1000 and 1001 refuse the datagram.
    for (const uint32_t owner : owners) {
        if (owner != uid) {
            LOG_INFO("Loader: refused a UDP peer on port %u that user %u shares",
                     static_cast<unsigned>(platform::portFromNetwork(sender.port)),
                     static_cast<unsigned>(owner));
            return false;
        }
    }
    return true;
}

} // namespace loader
