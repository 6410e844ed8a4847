#include "driver/kshim/base/Irql.h"

#include "driver/kshim/base/BugCheck.h"
#include "driver/kshim/sync/KDpc.h"

namespace kshim {

namespace {
thread_local KIRQL threadIrql = PASSIVE_LEVEL;
}

KIRQL KeGetCurrentIrql() {
    return threadIrql;
}

void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql) {
    if (newIrql < threadIrql)
        KeBugCheckEx(IRQL_NOT_GREATER_OR_EQUAL, "KeRaiseIrql to a lower level");
    *oldIrql = threadIrql;
    threadIrql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
    if (newIrql > threadIrql)
        KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, "KeLowerIrql to a higher level");
    threadIrql = newIrql;
    // Dropping below dispatch level runs the DPCs this thread queued meanwhile, as a processor does.
    if (newIrql < DISPATCH_LEVEL)
        runQueuedDpcs();
}

} // namespace kshim
