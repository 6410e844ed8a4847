#pragma once

// Holding a request until the controller decides it, and resuming it afterwards.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/IoStackLocation.h"
#include "driver/tdi/core/IrpHandling.h"
#include "driver/tdi/pending/PendingIrpObject.h"
#include "driver/tdi/pending/PendingIrpRequest.h"
#include "driver/tdi/tables/ObjectTableEntry.h"

namespace zoclient {

// Under the lock: queues the request for the controller, marks it pending and wakes the
// controller; STATUS_INSUFFICIENT_RESOURCES, with nothing queued, when the pool has no room.
kshim::NTSTATUS hold_request(IrpHandling* handling, const PendingIrpRequest& request);
// Without the lock: completes the held request with `status` and no bytes.
void complete_held_request(PendingIrpObject* pio, kshim::NTSTATUS status);
// Without the lock: passes the held request down from its filter, with the routine (if any) to
// be called on its completion.
void forward_held_request(PendingIrpObject* pio, kshim::PIO_COMPLETION_ROUTINE routine, void* context);
// Under the lock: the answer's rule list becomes the entry's (none when it had none), without
// another copy that could fail.
void adopt_answer_rules(ObjectTableEntry* entry, PendingIrpObject* pio);

} // namespace zoclient
