#pragma once

#include <sys/types.h>

// True when the other end of an accepted loopback connection is held by that process, as the
// kernel tells (the peer socket's inode among the process's descriptors), not as it claims.
bool socketPeerIsProcess(int socket, pid_t process);
