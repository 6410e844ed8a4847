#pragma once

#include "quillon/server/ClientHandle.h"

#include <cstdint>
#include <string>
#include <vector>

struct event;

// Called when a command asked for inside the service is finished: 0 when it ended within its time,
// -1 when the time ran out or its poll could not go on.
using ExecuteCallback = void (*)(void* argument, int status);

// One started command, from its request until it is answered (or called back) and freed.
struct ExecuteRequest {
    uint32_t requestId = 0; // 0 for callback requests
    uint32_t exitCode = 0;
    uint32_t timeout = 0;     // milliseconds, as received
    int64_t deadline = 0;     // monotonic milliseconds: the answer is due then
    ClientHandle connection;  // client requests: where the answer goes
    void* argument = nullptr; // callback requests
    struct event* timer = nullptr;
    int processId = 0;  // 0 until started
    bool ended = false; // the process has been collected; exitCode holds its code
    ExecuteCallback callback = nullptr;
    std::string commandLine;
    std::vector<std::string> arguments; // what was checked and is executed
    std::string errorText;              // set when the start failed
};
