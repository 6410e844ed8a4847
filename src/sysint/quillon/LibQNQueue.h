#pragma once

#include "sysint/quillon/LibQNRequest.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

// The requests of one context in queue order, shared by the callers and the worker. The lock is
// held for list and request-state work only, never across a send or a wait of the worker.
class LibQNQueue {
public:
    // At the bound a new request is refused (the caller gets -1): a service that answers nothing
    // must not let callers pile up requests without end.
    static constexpr std::size_t kMaxRequests = 64;

    std::mutex& lock() { return mutex; }

    // With the lock held.
    bool append(LibQNRequest* request);
    void remove(LibQNRequest* request);
    LibQNRequest* find(uint32_t id);
    LibQNRequest* firstQueued();
    // Completes the request with the status, signals its event and takes it off the queue.
    void complete(LibQNRequest* request, int status);
    // Every request in state sending or sent whose deadline has passed: -5. Returns the time in
    // milliseconds to the nearest deadline still ahead, at most limit.
    int64_t expire(int64_t now, int64_t limit);
    // Every request: -1.
    void cancelAll();

private:
    std::mutex mutex;
    std::list<LibQNRequest*> requests;
};
