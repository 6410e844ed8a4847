#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// Descriptors watched together (Linux epoll). What is watched stays registered between waits, so a
// wait costs the same with a thousand descriptors as with one. Sets nest: a set's descriptor is
// readable while one of its own descriptors is ready.
class EventSet {
public:
    struct Ready {
        void* tag;
        unsigned events; // PollRead (data, end of stream or an error) / PollWrite (room, or an error)
    };

    // Throws std::system_error when the system gives no set.
    EventSet();
    ~EventSet();
    EventSet(const EventSet&) = delete;
    EventSet& operator=(const EventSet&) = delete;

    int descriptor() const { return set; }

    // interest: PollRead and/or PollWrite bits. 0 on success, else the error.
    uint32_t watch(int descriptor, void* tag, unsigned interest);
    uint32_t change(int descriptor, void* tag, unsigned interest);
    void unwatch(int descriptor);

    // Waits up to timeoutMs (negative: no limit, 0: only looks) and puts what is ready into ready.
    // An interrupted wait finds nothing; false with error on a failure.
    bool wait(int timeoutMs, std::vector<Ready>& ready, uint32_t& error);

private:
    int set;
};

} // namespace platform
