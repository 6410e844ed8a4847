/*
 * Keeps deferred calls in a per-thread queue, which therefore needs no lock. Below dispatch level
 * an insert runs the queue before it returns; otherwise the call waits until the level drops.
 * Routines run one by one, in the order they were queued.
 */
#include "driver/kshim/base/Irql.h"
#include "driver/kshim/sync/KDpc.h"

#include <algorithm>
#include <deque>

namespace kshim {

namespace {

struct QueuedDpc {
    KDpc* dpc;
    void* argument1;
    void* argument2;
};

thread_local std::deque<QueuedDpc> queuedDpcs;
thread_local bool runningQueuedDpcs = false;

} // namespace

bool KeInsertQueueDpc(KDpc* dpc, void* systemArgument1, void* systemArgument2) {
    if (std::any_of(queuedDpcs.begin(), queuedDpcs.end(),
                    [dpc](const QueuedDpc& queued) { return queued.dpc == dpc; }))
        return false;
    queuedDpcs.push_back({dpc, systemArgument1, systemArgument2});
    if (KeGetCurrentIrql() < DISPATCH_LEVEL)
        runQueuedDpcs();
    return true;
}

void runQueuedDpcs() {
    // Lowering the level inside the loop can lead back here; the outer loop takes what is left, so
    // routines do not nest.
    if (runningQueuedDpcs)
        return;
    runningQueuedDpcs = true;
    while (!queuedDpcs.empty()) {
        const QueuedDpc next = queuedDpcs.front();
        // Off the queue before it runs, so the routine may queue its own KDpc again.
        queuedDpcs.pop_front();
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        next.dpc->DeferredRoutine(next.dpc, next.dpc->DeferredContext, next.argument1, next.argument2);
        KeLowerIrql(old);
    }
    runningQueuedDpcs = false;
}

} // namespace kshim
