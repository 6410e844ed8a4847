#pragma once

#include "quillon/server/ClientConnection.h"

#include <event2/event.h>

// The phases of one client connection, shared by the listener and the handshake.

// Points the connection's one event at what and callback, with the handshake time-out when timed.
// False when the event could not be added.
bool helper_client_arm(ClientConnection* connection, short what, event_callback_fn callback, bool timed);

// Receives what is there of the current frame: 0 complete (length = frame length), -2 incomplete,
// -1 failed or closed (logged and counted).
int helper_client_receive(ClientConnection* connection);

// Event callbacks: the challenge send, the answer check, the requests.
void helper_client_on_challenge(evutil_socket_t socket, short what, void* argument);
void helper_client_on_answer(evutil_socket_t socket, short what, void* argument);
void helper_client_on_request(evutil_socket_t socket, short what, void* argument);
