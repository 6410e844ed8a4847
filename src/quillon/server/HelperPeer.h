#pragma once

#include <cstdint>

// Who may use the service: the installed client program, run by a member of the configured group
// (QuillonSettings). The kernel names the peer of a loopback connection; what it sends counts for
// nothing here.

// True when the connection's peer may be served; a refusal is logged.
bool helper_peer_allowed(int socket);
// The uid owning the peer's socket; false when the kernel does not know it.
bool helper_peer_uid(int socket, uint32_t* uid);
// True when the user belongs to the group (as primary or supplementary group).
bool helper_peer_in_group(uint32_t uid, const char* group);
