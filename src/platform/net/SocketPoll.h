#pragma once

#include "platform/net/EventWaker.h"
#include "platform/net/Socket.h"

#include <cstdint>
#include <vector>

namespace platform {

// What a wait watches on one socket, and (in ready) what it found.
enum PollInterest : unsigned {
    PollRead = 1,   // data, end of stream or an error
    PollWrite = 2,  // room to send, or an error (a send then reports it)
    PollHangUp = 4, // the peer closed or reset, without reading the data it sent
};

struct PollEntry {
    int socket;
    unsigned interest; // PollInterest bits
    unsigned ready;    // set by the wait
};

// Waits up to timeoutMs (negative: no limit) until some entry has what it watches, or waker (may
// be null) is signalled. Ready, TimedOut, Woken (the waker is NOT cleared by this call; it wins over
// ready entries, whose flags are still set) or Failed with error (10038 for a descriptor that is
// not open).
WaitResult waitSockets(std::vector<PollEntry>& entries, int timeoutMs, const EventWaker* waker,
                       uint32_t& error);

// The same for reading only: ready gets one flag per socket.
WaitResult waitAnyReadable(const std::vector<int>& sockets, std::vector<bool>& ready, int timeoutMs,
                           const EventWaker* waker, uint32_t& error);

} // namespace platform
