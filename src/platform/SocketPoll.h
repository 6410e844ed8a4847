#pragma once

#include "platform/EventWaker.h"
#include "platform/Socket.h"

#include <cstdint>
#include <vector>

namespace platform {

// Waits up to timeoutMs (negative: no limit) until at least one socket is readable (data, end of
// stream, error) or waker (may be null) is signalled. ready gets one flag per socket. Ready, TimedOut,
// Woken (waker signalled: the waker is NOT cleared by this call; it wins over ready sockets, whose
// flags are still set) or Failed with error.
WaitResult waitAnyReadable(const std::vector<int>& sockets, std::vector<bool>& ready, int timeoutMs,
                           const EventWaker* waker, uint32_t& error);

} // namespace platform
