#pragma once

#include "platform/EventWaker.h"

#include <cstdint>
#include <vector>

namespace testap {

// The relay thread's wait: target sockets to read, target sockets waiting for room to send, and a
// waker. Reading can be switched off for all sockets at once (one call, however many flows), which
// the relay does while the client's output queue is full. Linux epoll: the platform's poll takes
// the whole set on every wait, which a thousand flows would pay for on each turn.
class ApRelayEvents {
public:
    struct Ready {
        void* tag;
        bool readable; // data, end of stream or an error
        bool writable; // room to send, or an error
    };

    // Throws std::runtime_error when the system has no epoll to give.
    explicit ApRelayEvents(const platform::EventWaker& waker);
    ~ApRelayEvents();
    ApRelayEvents(const ApRelayEvents&) = delete;
    ApRelayEvents& operator=(const ApRelayEvents&) = delete;

    void watchReading(int socket, void* tag, bool on);
    void watchRoom(int socket, void* tag, bool on);
    // Reading of every socket on or off.
    void setReading(bool on);
    bool isReading() const { return reading; }

    // Waits up to timeoutMs (negative: no limit); false on a failure. ready gets what was found;
    // woken tells whether the waker was signalled.
    bool wait(int timeoutMs, std::vector<Ready>& ready, bool& woken);

private:
    int readSet;
    int mainSet;
    bool reading = true;
};

} // namespace testap
