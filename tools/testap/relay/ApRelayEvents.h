#pragma once

#include "platform/net/EventSet.h"
#include "platform/net/EventWaker.h"

#include <cstdint>
#include <vector>

namespace testap {

// The relay's wait: target sockets to read, target sockets waiting for room to send, and a
// waker. Reading can be switched off for all sockets at once (one call, however many flows), which
// the relay does while the client's output queue is full: the readable sockets form a set of their
// own, nested in the main set. Event sets rather than poll, which takes the whole list on every
// wait and which a thousand flows would pay for on each turn.
class ApRelayEvents {
public:
    struct Ready {
        void* tag;
        bool readable; // data, end of stream or an error
        bool writable; // room to send, or an error
    };

    // Throws std::system_error when the system gives no event set.
    explicit ApRelayEvents(const platform::EventWaker& waker);

    void watchReading(int socket, void* tag, bool on);
    void watchRoom(int socket, void* tag, bool on);
    // Reading of every socket on or off.
    void setReading(bool on);
    bool isReading() const { return reading; }
    // Readable when a wait would find something.
    int descriptor() const { return mainSet.descriptor(); }

    // Waits up to timeoutMs (negative: no limit); false on a failure. ready gets what was found;
    // woken tells whether the waker was signalled.
    bool wait(int timeoutMs, std::vector<Ready>& ready, bool& woken);

private:
    platform::EventSet readSet;
    platform::EventSet mainSet;
    bool reading = true;
};

} // namespace testap
