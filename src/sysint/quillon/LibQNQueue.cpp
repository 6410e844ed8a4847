/*
 * Keeps pointers to pending requests in order and ends them by answer, time-out or cancellation
 * through complete(). It owns none of them, and its methods rely on the caller holding lock().
 */
#include "sysint/quillon/LibQNQueue.h"

#include <algorithm>

bool LibQNQueue::append(LibQNRequest* request) {
    if (requests.size() >= kMaxRequests)
        return false;
    requests.push_back(request);
    return true;
}

void LibQNQueue::remove(LibQNRequest* request) {
    requests.remove(request);
}

LibQNRequest* LibQNQueue::find(uint32_t id) {
    for (LibQNRequest* request : requests) {
        if (request->id == id && !request->completed)
            return request;
    }
    return nullptr;
}

LibQNRequest* LibQNQueue::firstQueued() {
    for (LibQNRequest* request : requests) {
        if (request->state == LibQNRequestState::Queued)
            return request;
    }
    return nullptr;
}

void LibQNQueue::complete(LibQNRequest* request, int status) {
    request->status = status;
    request->completed = true;
    // The lock is held, so a woken waiter cannot go on and free the request before remove() is
    // done with it.
    request->event.notify_all();
    remove(request);
}

int64_t LibQNQueue::expire(int64_t now, int64_t limit) {
    int64_t wait = limit;
    for (auto it = requests.begin(); it != requests.end();) {
        // Advanced first, because complete() erases the element the iterator stood on.
        LibQNRequest* request = *it++;
        if (request->state != LibQNRequestState::Sending && request->state != LibQNRequestState::Sent)
            continue;
        // At now 1000 with limit 500, deadlines 900 and 1200 give one time-out and a returned wait
        // of 200.
        if (request->deadline <= now)
            complete(request, -5);
        else
            wait = std::min(wait, request->deadline - now);
    }
    return wait;
}

void LibQNQueue::cancelAll() {
    // complete() takes the front request off the list, which is what ends this loop.
    while (!requests.empty())
        complete(requests.front(), -1);
}
