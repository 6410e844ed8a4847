#pragma once

// The build's timers: the request cleaner (30 s, gives up unanswered requests), the inactivity
// timer (10 s without control requests inactivates) and the aging timer (300 s, frees idle flow
// records, running from load to unload).

#include "driver/kshim/sync/KDpc.h"

namespace zoclient::wfp {

struct WfpGlobals;
struct WfpTimer;

void arm_timer(WfpTimer* timer);
void cancel_timer(WfpTimer* timer);
// Re-arms the inactivity timer when it is active; under the lock.
void wfp_touch_inactivity_timer(WfpGlobals* globals);

void request_cleaner_dpc(kshim::KDpc* dpc, void* context, void*, void*);
void inactivity_dpc(kshim::KDpc* dpc, void* context, void*, void*);
void aging_dpc(kshim::KDpc* dpc, void* context, void*, void*);

} // namespace zoclient::wfp
