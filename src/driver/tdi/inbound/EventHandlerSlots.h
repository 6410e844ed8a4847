#pragma once

// The client's registrations in an address object's slots. A call through a slot marks it in use
// for its whole run; a replacement that arrives meanwhile waits as the slot's pending
// replacement and takes over when the last running call returns, so no call ever sees its
// handler and context change under it. All of these run under the global lock.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/tdi/tables/EventHandlerSlot.h"
#include "driver/tdi/tables/ObjectTableEntry.h"

namespace zoclient {

struct DriverGlobals;

void slot_register(EventHandlerSlot* slot, void* handler, void* context);
// The handler and context a call is to use, with the slot marked in use; false, with nothing
// marked, when no client handler is registered.
bool slot_enter(EventHandlerSlot* slot, void** handler, void** context);
// A call through the slot has returned.
void slot_leave(EventHandlerSlot* slot);
// The address object's entry that holds this slot; none when it is gone.
ObjectTableEntry* slot_entry(DriverGlobals* globals, const EventHandlerSlot* slot);
// Whether the owner's entry still holds this slot, found without reading the slot itself.
bool slot_still_held(DriverGlobals* globals, const kshim::FileObject* owner, const EventHandlerSlot* slot);

} // namespace zoclient
