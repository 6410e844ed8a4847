#pragma once

#include "quillon/server/ClientHandle.h"

#include <cstdint>
#include <string>

struct event;

// Where a request's step 1 waits, so that its one timer knows which poll is due.
enum class FlushWait { None, Stop, Start };

// One flush request, from its arrival until it is answered and freed.
struct FlushRequest {
    uint64_t handle = 0;  // names the request to callbacks; never reused
    int64_t deadline = 0; // monotonic milliseconds: the end of the current service wait
    uint32_t requestId = 0;
    uint32_t remaining = 0; // steps not yet started
    uint32_t success = 0;   // steps that succeeded
    ClientHandle connection;
    struct event* timer = nullptr; // the 100 ms polls of the current wait
    FlushWait wait = FlushWait::None;
    // The settings as they were when the request arrived.
    std::string service;
    std::string winsCommand;
    std::string dnsCommand;
};
