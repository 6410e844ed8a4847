/*
 * Parks an IRP on the pending list for the controller and later finishes it in one of two ways:
 * completed with a status, or sent down through a newly built IrpHandling. The answer's rules move
 * to the entry by handing over the pointer.
 */
#include "driver/tdi/inbound/HeldRequests.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/sync/KEvent.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/lists/ObjectList.h"
#include "driver/tdi/tables/ObjectTable.h"

namespace zoclient {

using namespace kshim;

NTSTATUS hold_request(IrpHandling* handling, const PendingIrpRequest& request) {
    DriverGlobals* globals = handling->globals;
    ObjectHolder* holder = getFreePendingIrpHolder(globals, request);
    if (holder == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Marked before it is visible: an answer may complete it before the dispatch returns.
    IoMarkIrpPending(handling->irps_);
    handling->pending = true;
    add_holder(globals->pending_list, holder);
    // Signalled after the request is queued, so that a controller woken by it has something to
    // find.
    if (globals->controller_event != nullptr)
        KeSetEvent(globals->controller_event, 0, false);
    return STATUS_SUCCESS;
}

void complete_held_request(PendingIrpObject* pio, NTSTATUS status) {
    complete_irp_with(pio->irp, status);
}

void forward_held_request(PendingIrpObject* pio, PIO_COMPLETION_ROUTINE routine, void* context) {
    IrpHandling handling;
    // The new handling is built from the device and IRP that pio kept while the request waited.
    init_irp_handling(pio->globals, pio->device, pio->irp, &handling);
    handling.completion_routine = routine;
    handling.completion_context = context;
    complete_or_forward_irp(&handling);
}

void adopt_answer_rules(ObjectTableEntry* entry, PendingIrpObject* pio) {
    // The old list has to go before its pointer is overwritten, or it would leak.
    free_entry_rules(entry);
    entry->valid_ip_list_ = pio->valid_ip_list_;
    entry->valid_ip_list_size_ = pio->valid_ip_list_ == nullptr ? 0 : pio->valid_ip_list_size_;
    // Leaves the list with one owner, so releasing pio cannot free what the entry now uses.
    pio->valid_ip_list_ = nullptr;
    pio->valid_ip_list_size_ = 0;
}

} // namespace zoclient
