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

} // namespace kshim
