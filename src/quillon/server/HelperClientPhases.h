#pragma once

#include "quillon/server/ClientConnection.h"

#include <event2/event.h>

// The phases of one client connection, shared by the listener and the handshake.

// Points the connection's one event at what and callback, with the handshake time-out when timed.
// False when the event could not be added.
bool helper_client_arm(ClientConnection* connection, short what, event_callback_fn callback, bool timed);

// A request frame has begun: its rest must come before the frame's deadline (set here on its
// first bytes). False when the event could not be re-added.
bool helper_client_await_rest(ClientConnection* connection);

// Receives what is there of the current frame: 0 complete (length = frame length), -2 incomplete,
// -1 failed or closed (logged and counted).
int helper_client_receive(ClientConnection* connection);

// Reads the digest of the service's own executable the first time; the challenge sends the copy.
// False (logged) when it cannot be read.
bool helper_client_load_digest();

// Event callbacks: the challenge send, the answer check, the requests.
void helper_client_on_challenge(evutil_socket_t socket, short what, void* argument);
void helper_client_on_answer(evutil_socket_t socket, short what, void* argument);
void helper_client_on_request(evutil_socket_t socket, short what, void* argument);
