/*
 * Finds the processes behind a loopback connection, and opens a pidfd that stands for one of them.
 */
#include "quillon/address/HelperOwner.h"

#include "platform/net/SocketPeer.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

std::vector<int> helper_owner_holders(const ClientConnection* connection) {
    platform::SocketPeer peer;
    if (connection == nullptr || !platform::loopbackPeer(connection->socket, peer))
        return {};
    return peer.processIds;
}

// Id 0 is never a holder, so a request whose process id stayed 0 matches nobody.
bool helper_owner_holds(const std::vector<int>& holders, uint32_t processId) {
    return processId != 0 &&
           std::find(holders.begin(), holders.end(), static_cast<int>(processId)) != holders.end();
}

int helper_owner_open(uint32_t processId) {
    const long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0);
    // pidfd_open gives close-on-exec descriptors.
    return fd < 0 ? -1 : static_cast<int>(fd);
}
