#pragma once

#include "platform/net/SocketBind.h"

#include <event2/event.h>

#include <cstdint>
#include <string>

// A socket of the service's own (a TCP listener or a UDP receiver) with its persistent read event.
struct HelperListener {
    int socket = -1;
    struct event* event = nullptr;
    uint16_t port = 0;              // the port bound (the system's choice for 0)
    struct event* resume = nullptr; // while accepting rests for want of descriptors
};

// Every stream listener of the service takes the system's longest queue: the one event-loop thread
// accepts in turn with everything else, and a client arriving meanwhile must wait, not be dropped.
constexpr int kHelperListenBacklog = platform::kMaxListenBacklog;

enum class HelperListenerStep { None, Bind, Listen, Event };

// A non-blocking IPv4 socket (SOCK_STREAM listening with the backlog, or SOCK_DGRAM) with
// SO_REUSEADDR, bound to address:port, and its persistent read event on the service's loop.
// HelperListenerStep::None on success; otherwise the step that failed (with errno in *error) and
// nothing is left open.
HelperListenerStep helper_listener_open(HelperListener& listener, int type, const std::string& address,
                                        uint16_t port, int backlog, event_callback_fn callback, int* error);
void helper_listener_close(HelperListener& listener);

// Accepts one connection (non-blocking, close-on-exec); -1 when there is none or it failed. When
// the process is out of descriptors or memory, the listener stops watching its socket for
// pauseMs and *exhausted is set: the pending connection would stay readable and the loop would
// spin on it, starving every other socket. Connections wait in the backlog meanwhile.
int helper_listener_accept(HelperListener& listener, int pauseMs, bool* exhausted);
