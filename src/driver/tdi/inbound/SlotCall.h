#pragma once

// One call of a client's event handler through a wrapper: decided under the global lock, made
// without it, with the slot in use from the decision until the call has returned, on every path.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/inbound/EventHandlerSlots.h"

namespace zoclient {

// decide(slot) → bool, under the lock; call(handler, context) → status, without it; after(status),
// under the lock once the call has returned (or was refused with `refused`).
template <class Handler, class Decide, class Call, class After>
kshim::NTSTATUS call_through_slot(void* context, kshim::NTSTATUS refused, Decide decide, Call call,
                                  After after) {
    auto* slot = static_cast<EventHandlerSlot*>(context);
    if (slot == nullptr)
        return refused;
    DriverGlobals* globals = slot->globals;
    void* handler = nullptr;
    void* handlerContext = nullptr;
    acquire_global_lock(globals);
    if (!slot_enter(slot, &handler, &handlerContext)) {
        release_global_lock(globals);
        return refused;
    }
    const bool accepted = decide(slot);
    kshim::FileObject* const owner = slot->owner;
    release_global_lock(globals);
    const kshim::NTSTATUS status =
        accepted ? call(reinterpret_cast<Handler>(handler), handlerContext) : refused;
    acquire_global_lock(globals);
    // The address object may have been cleaned up during the call, its entry and slot freed.
    if (slot_still_held(globals, owner, slot)) {
        after(status);
        slot_leave(slot);
    }
    release_global_lock(globals);
    return status;
}

} // namespace zoclient
