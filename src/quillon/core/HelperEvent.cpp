/*
 * Owns the single libevent base that the modules attach their events to, from init to fini.
 */
#include "quillon/core/HelperEvent.h"

#include "base/log/Logger.h"

#include <event2/event.h>

namespace {

struct event_base* base = nullptr;

// libevent writes nothing of its own; the modules log what matters.
void quietLog(int, const char*) {}

} // namespace

int helper_event_init() {
    // A repeated call keeps the existing base, as replacing it would strand the events already
    // added.
    if (base != nullptr)
        return 0;
    base = event_base_new();
    if (base == nullptr) {
        LOG_ERROR("EVENT: COULD NOT CREATE EVENT BASE");
        return -1;
    }
    event_set_log_callback(quietLog);
    return 0;
}

void helper_event_fini() {
    if (base == nullptr)
        return;
    event_base_free(base);
    // Cleared so that a later init creates a new base.
    base = nullptr;
}

struct event_base* helper_event_base() {
    return base;
}
