/*
 * Parks an outgoing request for the controller and later sends it on its way. hold_for_controller
 * packs the IRP, the end-points and the continuation into a holder on the pending list. Once there
 * is an answer, the continuation can read the request through held_location and finish it with
 * resume_held_request.
 */
#include "driver/tdi/outbound/HoldRequest.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/sync/KEvent.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/IrpHandling.h"
#include "driver/tdi/lists/ObjectList.h"
#include "driver/tdi/pending/PendingIrpObject.h"
#include "driver/tdi/tables/ObjectTableEntry.h"

namespace zoclient {

using namespace kshim;

void hold_for_controller(IrpHandling* handling, PendingIrpContinuation continuation, uint8_t protocol,
                         const EndpointPair& remote, const ObjectTableEntry* entry) {
    DriverGlobals* globals = handling->globals;
    const PendingIrpRequest request{handling->irps_,
                                    handling->device,
                                    continuation,
                                    protocol,
                                    PROTOCOL_DIRECTION_OUTGOING,
                                    remote.address,
                                    remote.port,
                                    entry->local_shown.address,
                                    entry->local_shown.port,
                                    entry->process_id};
    // Nothing has been marked or queued yet, so on failure the request can still be completed in
    // the ordinary way.
    ObjectHolder* holder = getFreePendingIrpHolder(globals, request);
    if (holder == nullptr) {
        handling->status_ = STATUS_INSUFFICIENT_RESOURCES;
        return;
    }
    // Pending before the controller can see it: an answer may resume it at once.
    IoMarkIrpPending(handling->irps_);
    handling->pending = true;
    add_holder(globals->pending_list, holder);
    // Without an event the request stays queued all the same; only the wake-up is skipped.
    if (globals->controller_event != nullptr)
        KeSetEvent(globals->controller_event, 0, false);
}

IoStackLocation* held_location(PendingIrpObject* object) {
    return IoGetCurrentIrpStackLocation(object->irp);
}

void resume_held_request(DriverGlobals* globals, PendingIrpObject* object, NTSTATUS status,
                         PIO_COMPLETION_ROUTINE routine, void* context) {
    IrpHandling handling;
    // A fresh handling is built from the held IRP and device. The fields below are set after the
    // initialisation so that their values are the ones that count.
    init_irp_handling(globals, object->device, object->irp, &handling);
    handling.status_ = status;
    handling.completion_routine = routine;
    handling.completion_context = context;
    // The IRP may be complete when this returns, so the caller must not read it afterwards.
    complete_or_forward_irp(&handling);
}

} // namespace zoclient
