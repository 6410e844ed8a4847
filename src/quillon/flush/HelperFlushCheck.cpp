/*
 * Tries to start one service again and again until it is seen running, a call fails or the time is
 * up. A single static state holds the service name, the deadline and a one-shot timer made on
 * first use. helper_flush_check fills the state and arms the timer, and helper_flush_start_service
 * makes one try per tick and arms it again.
 */
#include "quillon/flush/HelperFlushCheck.h"

#include "base/log/Logger.h"
#include "platform/system/Clock.h"
#include "quillon/core/HelperEvent.h"
#include "quillon/flush/HelperFlushService.h"

#include <event2/event.h>

namespace {

struct Check {
    int64_t deadline = 0; // monotonic milliseconds
    std::string service;
    struct event* timer = nullptr;
};

Check& check() {
    static Check state;
    return state;
}

int64_t now() {
    return platform::Clock::current().monotonicMilliseconds();
}

bool arm() {
    Check& state = check();
    if (state.timer == nullptr && helper_event_base() != nullptr)
        state.timer = evtimer_new(helper_event_base(), helper_flush_start_service, nullptr);
    // 100 ms become 100000 microseconds; a period of 1000 ms or more would not fit this field and
    // would need the seconds as well.
    const timeval interval{0, HELPER_FLUSH_POLL_MS * 1000};
    return state.timer != nullptr && evtimer_add(state.timer, &interval) == 0;
}

} // namespace

void helper_flush_check(const std::string& service) {
    Check& state = check();
    state.deadline = now() + HELPER_FLUSH_CHECK_MS;
    // A check that runs already takes over the new name too, so its next tick starts the service
    // named last.
    state.service = service;
    // Arming a timer that is pending already would put it in the loop's lists twice.
    if (state.timer != nullptr && evtimer_pending(state.timer, nullptr)) {
        LOG_AT(4, "FLUSH: SERVICE CHECK RUNS ALREADY, ITS END MOVED");
        return;
    }
    if (!arm())
        LOG_AT(1, "FLUSH: COULD NOT ADD NEW EVENT");
}

void helper_flush_start_service(int, short, void*) {
    Check& state = check();
    const char* service = state.service.c_str();
    const uint32_t started = helper_flush_services().start(state.service, {});
    // A refused start ends the check at once, whatever time is left, and so does a failed query
    // below.
    if (started != platform::kServiceSuccess && started != platform::kServiceAlreadyRunning) {
        LOG_AT(1, "FLUSH: COULD NOT START SERVICE: %s (%d)", service, static_cast<int>(started));
        return;
    }
    platform::ServiceStatus status;
    const uint32_t queried = helper_flush_services().queryStatus(state.service, status);
    if (queried != platform::kServiceSuccess) {
        LOG_AT(1, "FLUSH: COULD NOT QUERY SERVICE: %s (%d)", service, static_cast<int>(queried));
        return;
    }
    if (status.state == platform::ServiceState::Running) {
        LOG_AT(3, "FLUSH: STARTED DNS CACHE SERVICE");
        return;
    }
    // Tested after the start, so even a tick that comes late makes one more try.
    if (now() > state.deadline) {
        LOG_AT(2, "FLUSH: FAILED TO START CACHE SERVICE (TIMEOUT)");
        return;
    }
    if (!arm())
        LOG_AT(1, "FLUSH: COULD NOT ADD NEW EVENT");
}

void helper_flush_check_fini() {
    Check& state = check();
    if (state.timer != nullptr) {
        event_free(state.timer);
        // Null again, so that a later check makes a new timer instead of arming the freed one.
        state.timer = nullptr;
    }
}
