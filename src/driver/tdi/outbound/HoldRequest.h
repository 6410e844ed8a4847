#pragma once

// Holding a request until the controller decides it, and resuming it afterwards.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/IoStackLocation.h"
#include "driver/tdi/pending/PendingIrpRequest.h"

namespace zoclient {

struct EndpointPair;
struct IrpHandling;
struct ObjectTableEntry;
struct PendingIrpObject;

// Under the lock: marks the outgoing request pending, queues its held-request object (the entry's
// local end-point as shown and process) and wakes the controller. When no object can be had, the
// request is to complete with STATUS_INSUFFICIENT_RESOURCES and nothing is queued.
void hold_for_controller(IrpHandling* handling, PendingIrpContinuation continuation, uint8_t protocol,
                         const EndpointPair& remote, const ObjectTableEntry* entry);

// A held request's location: it still stands at the driver's filter.
kshim::IoStackLocation* held_location(PendingIrpObject* object);

// Without the lock: passes the held request down (status 0, through `routine` when one is given)
// or completes it as complete_or_forward_irp reads `status`.
void resume_held_request(DriverGlobals* globals, PendingIrpObject* object, kshim::NTSTATUS status,
                         kshim::PIO_COMPLETION_ROUTINE routine = nullptr, void* context = nullptr);

} // namespace zoclient
