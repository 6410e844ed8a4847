#pragma once

#include "platform/services/ServiceControl.h"
#include "quillon/flush/FlushRequest.h"

#include <cstdint>

// Step 1: the resolver service is stopped and started again when it runs. A service left alone
// because it does not run counts as done. The waits poll every 100 ms and give up after 10 s.

constexpr int HELPER_FLUSH_POLL_MS = 100;
constexpr int64_t HELPER_FLUSH_SERVICE_WAIT_MS = 10000;

// 0 done (or nothing to do), -1 failed, -2 waiting: the step then re-enters the step runner itself.
int helper_flush_dnscache(FlushRequest* request);
int helper_flush_stop(FlushRequest* request);
int helper_flush_start(FlushRequest* request);
// The polls of the two waits.
void helper_flush_wait4stop(FlushRequest* request);
void helper_flush_wait4start(FlushRequest* request);

// The request's timer, made with the request; null when the event loop could not make one.
struct event* helper_flush_new_timer(const FlushRequest* request);

// The machine's services module, where the resolver service's record is.
platform::ServiceControl& helper_flush_services();
