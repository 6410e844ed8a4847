#pragma once

#include "platform/SocketBind.h"

#include <event2/event.h>

#include <cstdint>
#include <string>

// A socket of the service's own (a TCP listener or a UDP receiver) with its persistent read event.
struct HelperListener {
    int socket = -1;
    struct event* event = nullptr;
    uint16_t port = 0; // the port bound (the system's choice for 0)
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
