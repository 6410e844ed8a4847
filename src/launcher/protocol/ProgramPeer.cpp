/*
 * Looks the process up among the ids found for the socket's other end; zero and negative ids never
 * match.
 */
#include "launcher/protocol/ProgramPeer.h"

#include "platform/net/SocketPeer.h"

#include <algorithm>

bool socketPeerIsProcess(int socket, pid_t process) {
    platform::SocketPeer peer;
    return process > 0 && platform::loopbackPeer(socket, peer) &&
           std::find(peer.processIds.begin(), peer.processIds.end(), process) != peer.processIds.end();
}
