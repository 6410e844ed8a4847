#pragma once

#include <condition_variable>
#include <cstdint>

struct LibQNContext;

enum class LibQNRequestState : uint32_t { Queued = 0, Sending = 1, Sent = 2, Answered = 3 };

// One request and, once answered, its reply. Every field after construction is read and written
// under the queue's lock only; the caller waits on `event` with that lock.
struct LibQNRequest {
    static constexpr uint32_t kMessageSize = 1024;

    LibQNContext* context = nullptr;
    uint32_t id = 0;
    uint32_t timeout = 0;
    int64_t deadline = 0; // monotonic milliseconds
    int status = 0;
    LibQNRequestState state = LibQNRequestState::Queued;
    // Set together with a final status (answered, expired or cancelled).
    bool completed = false;
    std::condition_variable event;
    uint32_t length = 0;
    uint8_t message[kMessageSize] = {};
};
