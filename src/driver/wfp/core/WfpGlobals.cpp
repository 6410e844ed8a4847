/*
 * Holds the pointer to the one state block and wraps its spin lock so that each hold records its
 * place and process and runs under a watchdog timer.
 */
#include "driver/wfp/core/WfpGlobals.h"

#include "driver/kshim/base/CurrentProcess.h"
#include "driver/kshim/base/DebugLog.h"
#include "driver/wfp/core/WfpConstants.h"

#include <cstdio>

namespace zoclient::wfp {

namespace {

std::atomic<WfpGlobals*> loadedGlobals{nullptr};

} // namespace

WfpGlobals* wfp_globals() {
    return loadedGlobals.load();
}

void set_wfp_globals(WfpGlobals* globals) {
    loadedGlobals.store(globals);
}

void acquire_wfp_lock(WfpGlobals* globals, kshim::SourcePlace where) {
    kshim::KIRQL old;
    kshim::KeAcquireSpinLock(&globals->lock, &old, where);
    // The old level goes through a local because lock_irql belongs to the current holder until the
    // lock has been taken.
    globals->lock_irql = old;
    ++globals->lock_depth;
    globals->lock_owner = kshim::PsGetCurrentProcessId();
    std::snprintf(globals->lock_location, sizeof globals->lock_location, "%s:%u", where.file_name(),
                  where.line());
    kshim::KeSetTimer(&globals->lock_watchdog, WFP_LOCK_WATCHDOG_DUE_TIME, &globals->lock_watchdog_dpc);
}

void release_wfp_lock(WfpGlobals* globals) {
    --globals->lock_depth;
    // Cancelled before the release: after it, the timer may already be the next holder's.
    kshim::KeCancelTimer(&globals->lock_watchdog);
    kshim::KeReleaseSpinLock(&globals->lock, globals->lock_irql);
}

FlowList* flow_list_of(WfpGlobals* globals, uint8_t protocol) {
    if (protocol == WFP_PROTOCOL_TCP)
        return globals->tcp_flows;
    if (protocol == WFP_PROTOCOL_UDP)
        return globals->udp_flows;
    return nullptr;
}

} // namespace zoclient::wfp
