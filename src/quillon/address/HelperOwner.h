#pragma once

#include "quillon/server/ClientConnection.h"

#include <cstdint>
#include <vector>

// Who a virtual address or a DNS suffix belongs to: a process that holds the peer socket of the
// connection that asked for it, as the kernel tells. The client opens a connection per request, so
// the same program's later requests come on other connections: it is the process that lasts, and a
// request counts as its owner's when the owner holds the requesting connection too.

// The processes holding the connection's peer socket now; empty when the kernel cannot tell.
std::vector<int> helper_owner_holders(const ClientConnection* connection);
// True when the process is one of the holders.
bool helper_owner_holds(const std::vector<int>& holders, uint32_t processId);
// A pidfd of the process (close-on-exec), readable once it has ended; -1 when it cannot be opened.
int helper_owner_open(uint32_t processId);
