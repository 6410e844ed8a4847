#pragma once

namespace kshim {

struct KDpc;
using PKDEFERRED_ROUTINE = void (*)(KDpc* dpc, void* deferredContext, void* systemArgument1,
                                    void* systemArgument2);

// A deferred call: a timer that expires runs it at dispatch level.
struct KDpc {
    PKDEFERRED_ROUTINE DeferredRoutine = nullptr;
    void* DeferredContext = nullptr;
};

void KeInitializeDpc(KDpc* dpc, PKDEFERRED_ROUTINE routine, void* context);
// Queues the DPC on the running thread: it runs at dispatch level as soon as the thread drops
// below that level, or at once when it already runs below it. False when it is queued already.
bool KeInsertQueueDpc(KDpc* dpc, void* systemArgument1, void* systemArgument2);
// Runs the DPCs queued on this thread (called when the thread's level drops below dispatch).
void runQueuedDpcs();

} // namespace kshim
