#pragma once

#include <cstdint>

// Who may use the service: the installed client program, run by a member of the configured group
// (QuillonSettings). The kernel names the peer of a loopback connection; what it sends counts for
// nothing here.

namespace platform {
struct SocketPeer;
}

// True when the connection's peer may be served; a refusal is logged (a few lines a minute at
// most). The uid and its group are checked first, so a refused user costs no scan of /proc. *uid
// receives the peer's uid, or ConnectionQuota::kUnknownUid when the kernel does not know it.
bool helper_peer_allowed(int socket, uint32_t* uid = nullptr);
// The uid owning the peer's socket; false when the kernel does not know it.
bool helper_peer_uid(int socket, uint32_t* uid);
// True when the user belongs to the group (as primary or supplementary group).
bool helper_peer_in_group(uint32_t uid, const char* group);

// Test hook: what finds every process holding the peer's socket (platform::loopbackPeer by
// default); null puts the default back.
using HelperPeerScan = bool (*)(int socket, platform::SocketPeer& out);
void helper_peer_set_scan(HelperPeerScan scan);
