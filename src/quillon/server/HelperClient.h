#pragma once

#include "quillon/server/ClientConnection.h"
#include "quillon/server/ClientHandle.h"

#include <cstdint>

// The client protocol server: a loopback listener, the challenge, framing and replies. Runs on the
// event-loop thread only.

// Module functions: the listener on the configured address and port (QuillonSettings).
int helper_client_init();
void helper_client_fini();

// Sends a finished reply frame in one send call; 0 when all of it was taken, else -1 (logged and
// counted as client.failed.write). For use during a handler's own call.
int helper_client_reply(const uint8_t* frame, uint32_t length, ClientConnection* connection);

// The handle of a connection, for an answer sent later from another callback of the loop.
ClientHandle helper_client_handle(const ClientConnection* connection);
// The open connection a handle names, or null when it has closed.
ClientConnection* helper_client_find(ClientHandle handle);
// A late answer: sent when the connection is still open (as helper_client_reply, and the connection
// is closed when sending fails); 1 when it was dropped because the connection is gone.
int helper_client_reply_later(const uint8_t* frame, uint32_t length, ClientHandle handle);

// Unlinks, removes its event, closes its socket and frees it; null does nothing.
void helper_client_close(ClientConnection* connection);

// The port the listener is bound to (the configured one, or the one the system chose for 0); 0
// when it is not listening.
uint16_t helper_client_port();
