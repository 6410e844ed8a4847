#pragma once

#include "quillon/flush/FlushRequest.h"
#include "quillon/protocol/HelperFlushBits.h"
#include "quillon/server/ClientConnection.h"

#include <cstdint>

// The flush module: on request it restarts the resolver service, runs the NetBIOS and DNS cache
// commands (FlushSettings.h) and, when the restart failed, keeps starting the service for a while;
// it answers once the steps have ended, with the bits of those that succeeded. Every wait is a
// timer of the event loop, counted on the monotonic clock; everything runs on the loop thread.

// Request handler of HELPER_MSG_FLUSH: -2 when the request waits; else whether the answer, sent
// already, left the connection open.
int helper_flush(const uint8_t* frame, uint32_t length, ClientConnection* connection);

// Creates the request and runs its steps: -2 when a step waits, 0 when it completed at once (and
// was answered), -1 when no request could be made (nothing was answered).
int helper_flush_names(uint32_t bits, uint32_t requestId, ClientHandle connection);
// Runs the next remaining step: -2 when it waits (the request may be gone by the time this
// returns: touch it no more), else completes the request and gives 0.
int helper_flush_next(FlushRequest* request);
// Logs, answers, ends the request's timer, takes it off the pending list and frees it.
void helper_flush_complete(FlushRequest* request);
// HELPER_MSG_REPLY with the request id and the value: 0 sent, 1 dropped (the connection is gone),
// -1 sending failed.
int helper_flush_reply(uint32_t value, uint32_t requestId, ClientHandle connection);

// The pending request a handle names; null once it has completed. Callbacks reach requests only
// this way.
FlushRequest* helper_flush_find(uint64_t handle);
void* helper_flush_argument(const FlushRequest* request);
FlushRequest* helper_flush_from_argument(void* argument);

// Module end: the commands of pending requests report to nobody any more, and every pending
// request is answered with what it has gathered; the service check ends.
void helper_flush_fini();

unsigned helper_flush_pending_count();
