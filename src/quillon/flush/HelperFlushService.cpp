/*
 * Restarts the service named in a flush request without blocking the loop. helper_flush_dnscache
 * looks at the state, helper_flush_stop stops the service and helper_flush_start starts it; each
 * finishes at once when the service is quick enough, or else sets a deadline and arms the
 * request's timer. onTimer then uses the request's wait field to choose the poll, and the poll
 * arms the timer again or ends the wait. A step that has waited must set its own success bit and
 * call helper_flush_next, since its first caller returned long ago.
 */
#include "quillon/flush/HelperFlushService.h"

#include "base/log/Logger.h"
#include "platform/services/Services.h"
#include "platform/system/Clock.h"
#include "quillon/core/HelperEvent.h"
#include "quillon/flush/HelperFlush.h"
#include "quillon/server/HelperCommand.h"

#include <event2/event.h>

using platform::ServiceState;
using platform::ServiceStatus;

namespace {

int64_t now() {
    return platform::Clock::current().monotonicMilliseconds();
}

// The service's state; false when it could not be asked (logged: the start wait's line has no comma).
bool query(const FlushRequest* request, ServiceState* state, bool startWait = false) {
    // The caller's state is written only on success, so each caller has to give up on false and
    // not act on its starting value.
    ServiceStatus status;
    const uint32_t error = helper_flush_services().queryStatus(request->service, status);
    if (error == platform::kServiceSuccess) {
        *state = status.state;
        return true;
    }
    if (startWait)
        LOG_AT(1, "FLUSH: COULD NOT QUERY SERVICE: %s (%d)", request->service.c_str(),
               static_cast<int>(error));
    else
        LOG_AT(1, "FLUSH: COULD NOT QUERY SERVICE: %s, (%d)", request->service.c_str(),
               static_cast<int>(error));
    return false;
}

bool arm(FlushRequest* request, FlushWait wait) {
    request->wait = wait;
    const timeval interval{0, HELPER_FLUSH_POLL_MS * 1000};
    // The timer fires once for each arming, so a poll that finds the wait unfinished has to come
    // back here. Without a timer no wait is possible and the step fails.
    return request->timer != nullptr && evtimer_add(request->timer, &interval) == 0;
}

// A wait ended: the step's outcome is in the success bits; the next step follows.
void endWait(FlushRequest* request) {
    request->wait = FlushWait::None;
    // The request may be freed in here, so the callers return without touching it again.
    helper_flush_next(request);
}

// Arms the next poll of a wait that is still within its time; false ends the wait (logged when the
// poll could not be armed).
bool pollAgain(FlushRequest* request, FlushWait wait) {
    // The deadline itself is still within the time: with a deadline of 60000, a poll at 60000 arms
    // another one and a poll at 60100 ends the wait.
    if (now() > request->deadline)
        return false;
    if (arm(request, wait))
        return true;
    if (wait == FlushWait::Stop)
        LOG_AT(1, "FLUSH: FAILED TO ADD NEW EVENT");
    else
        LOG_AT(1, "FLUSH: COULD NOT ADD NEW EVENT");
    return false;
}

void onTimer(evutil_socket_t, short, void* argument) {
    FlushRequest* request = helper_flush_from_argument(argument);
    if (request == nullptr)
        return;
    if (request->wait == FlushWait::Stop)
        helper_flush_wait4stop(request);
    else if (request->wait == FlushWait::Start)
        helper_flush_wait4start(request);
}

} // namespace

platform::ServiceControl& helper_flush_services() {
    static platform::Services control;
    return control;
}

struct event* helper_flush_new_timer(const FlushRequest* request) {
    event_base* base = helper_event_base();
    // The new timer is not armed, so it stays silent until a step has to wait.
    return base == nullptr ? nullptr : evtimer_new(base, onTimer, helper_flush_argument(request));
}

int helper_flush_dnscache(FlushRequest* request) {
    ServiceState state = ServiceState::Stopped;
    if (!query(request, &state))
        return HELPER_FAILED;
    // Any state but Running, not only Stopped, means that there is nothing to restart, and the
    // step succeeds.
    if (state != ServiceState::Running) {
        LOG_AT(3, "FLUSH: NOT STARTING SERVICE: %s, AS IT IS CURRENT NOT RUNNING", request->service.c_str());
        return 0;
    }
    LOG_AT(4, "FLUSH: STOPPING");
    return helper_flush_stop(request);
}

int helper_flush_stop(FlushRequest* request) {
    const uint32_t error = helper_flush_services().stop(request->service, 0, nullptr);
    if (error != platform::kServiceSuccess) {
        LOG_AT(1, "FLUSH: COULD NOT STOP SERVICE: %s, (%d)", request->service.c_str(),
               static_cast<int>(error));
        return HELPER_FAILED;
    }
    ServiceState state = ServiceState::Running;
    if (!query(request, &state))
        return HELPER_FAILED;
    // The service may have ended by now; it is then started directly, without spending a poll
    // period.
    if (state == ServiceState::Stopped) {
        LOG_AT(4, "FLUSH: STARTING");
        return helper_flush_start(request);
    }
    // The stop wait and the start wait each get their own 10 s, so the whole step can take about
    // 20 s.
    request->deadline = now() + HELPER_FLUSH_SERVICE_WAIT_MS;
    LOG_AT(4, "FLUSH: WAIT4STOP");
    return arm(request, FlushWait::Stop) ? HELPER_LATER : HELPER_FAILED;
}

void helper_flush_wait4stop(FlushRequest* request) {
    ServiceState state = ServiceState::Running;
    if (!query(request, &state)) {
        endWait(request);
        return;
    }
    if (state == ServiceState::Stopped) {
        LOG_AT(4, "FLUSH: STARTING");
        // Cleared before the start, which may set it to Start for the second wait; clearing it
        // afterwards would make the next tick do nothing.
        request->wait = FlushWait::None;
        const int result = helper_flush_start(request);
        // The start wait has taken over the request and its timer; ending the wait here would run
        // the next step too early.
        if (result == HELPER_LATER)
            return;
        // helper_flush_next sets this bit only for a restart that ends without waiting, so it has
        // to be set here after the stop wait.
        if (result == 0)
            request->success |= HELPER_FLUSH_DNSCACHE;
        endWait(request);
        return;
    }
    if (!pollAgain(request, FlushWait::Stop))
        endWait(request);
}

int helper_flush_start(FlushRequest* request) {
    const uint32_t error = helper_flush_services().start(request->service, {});
    // Already running is accepted as well, since the aim is a running service, whoever started it.
    if (error != platform::kServiceSuccess && error != platform::kServiceAlreadyRunning) {
        LOG_AT(1, "FLUSH: COULD NOT START THE SERVICE: %s, (%d)", request->service.c_str(),
               static_cast<int>(error));
        return HELPER_FAILED;
    }
    ServiceState state = ServiceState::Stopped;
    if (!query(request, &state))
        return HELPER_FAILED;
    if (state == ServiceState::Running) {
        LOG_AT(3, "FLUSH: RESTARTED DNS CACHE SERVICE");
        return 0;
    }
    request->deadline = now() + HELPER_FLUSH_SERVICE_WAIT_MS;
    LOG_AT(4, "FLUSH: WAIT4START");
    if (!arm(request, FlushWait::Start)) {
        LOG_AT(1, "FLUSH: COULD NOT ADD NEW EVENT");
        return HELPER_FAILED;
    }
    return HELPER_LATER;
}

void helper_flush_wait4start(FlushRequest* request) {
    ServiceState state = ServiceState::Stopped;
    if (!query(request, &state, true)) {
        endWait(request);
        return;
    }
    if (state == ServiceState::Running) {
        LOG_AT(3, "FLUSH: RESTARTED DNS CACHE SERVICE");
        request->success |= HELPER_FLUSH_DNSCACHE;
        endWait(request);
        return;
    }
    // Giving up leaves the success bit clear, and that makes helper_flush_next go on to the
    // service check once the commands have run.
    if (!pollAgain(request, FlushWait::Start))
        endWait(request);
}
