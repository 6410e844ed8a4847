/*
 * Hands wrapped TDI event handlers back to the transport at unload, then frees the tables and the
 * IRP that did the work. ot_reserve_restore_irp has to run for the lower devices beforehand,
 * because ot_free allocates nothing and can only send an IRP deep enough for the device. ot_free
 * alternates between taking one handler under the global lock and sending it down with the lock
 * released. Table entries are freed only after that pass has emptied the handler slots of every
 * bucket.
 */
#include "driver/tdi/tables/ObjectTableFree.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/kshim/sync/KEvent.h"
#include "driver/kshim/tdi/TdiBuild.h"
#include "driver/tdi/core/DeviceMap.h"
#include "driver/tdi/core/DriverAssert.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/tables/AddressPairTable.h"
#include "driver/tdi/tables/ObjectTable.h"

namespace zoclient {

using namespace kshim;

namespace {

struct HandlerToRestore {
    FileObject* address_object = nullptr;
    Device* device = nullptr;
    LONG event_type = 0;
    void* handler = nullptr;
    void* context = nullptr;
};

// Stops the I/O manager from finishing the IRP, so it still belongs to the driver and can be
// reused for the next handler.
NTSTATUS restore_handler_complete(Device*, Irp*, void* context) {
    KeSetEvent(static_cast<KEvent*>(context), 0, false);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Waits for the transport to take the handler: until then it may still call the wrapper.
void restore_handler(DriverGlobals* globals, const HandlerToRestore& restore) {
    Device* lower = get_original_devobj(globals, restore.device, nullptr);
    if (lower == nullptr)
        return;
    Irp* irp = globals->restore_irp;
    DASSERT(globals, irp != NULL && irp->StackCount >= lower->StackSize);
    // An IRP needs one stack location for each device it passes through, so a device with
    // StackSize 5 cannot be sent one made for 3.
    if (irp == nullptr || irp->StackCount < lower->StackSize)
        return;
    // One IRP serves all handlers in turn. This works because the wait below ends before the
    // function returns and the next call reuses it.
    IoReuseIrp(irp, STATUS_SUCCESS);
    KEvent taken(NotificationEvent, false);
    TdiBuildSetEventHandler(irp, lower, restore.address_object, restore_handler_complete, &taken,
                            restore.event_type, restore.handler, restore.context);
    // The event lives on this stack frame and the completion routine sets it, so the function must
    // not return while the request is pending.
    if (IoCallDriver(lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&taken, Executive, KernelMode, false, nullptr);
}

// Under the lock: takes one wrapped handler of the bucket; false when the bucket has none left.
bool take_handler_from_bucket(DriverGlobals* globals, uint32_t bucket, HandlerToRestore* restore) {
    // The scan starts from the bucket head on each call, because the lock was released since the
    // last one and a saved position could be out of date.
    for (ObjectTableEntry* entry = globals->file_object_table[bucket]; entry != nullptr;
         entry = entry->next) {
        if (entry->file_object == nullptr)
            continue; // done already
        if (entry->type == FILEOBJ_LOCALADDR) {
            for (LONG type = 0; type < TDI_EVENT_TYPE_COUNT; ++type) {
                EventHandlerSlot& slot = entry->event_slots[type];
                if (slot.handler == nullptr)
                    continue;
                *restore = {entry->file_object, entry->device, type, slot.handler, slot.context};
                // An emptied slot is passed over next time. An entry with two handlers is returned
                // by two calls, and the third finds no slot filled and marks the entry done.
                slot.handler = nullptr;
                slot.context = nullptr;
                return true;
            }
        }
        // A null file_object is the done mark. Entries that are not local addresses have no
        // handlers to give back and get it at once.
        entry->file_object = nullptr;
    }
    return false;
}

} // namespace

NTSTATUS ot_reserve_restore_irp(DriverGlobals* globals, Device* lower) {
    // The IRP only ever grows: stack sizes 2, 5 and 3 allocate at 2, replace at 5 and keep the
    // same IRP at 3.
    if (globals->restore_irp != nullptr && globals->restore_irp->StackCount >= lower->StackSize)
        return STATUS_SUCCESS;
    Irp* larger = IoAllocateIrp(lower->StackSize, false);
    if (larger == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The old IRP goes only once the larger one exists, so a failed allocation leaves the earlier
    // reservation usable.
    if (globals->restore_irp != nullptr)
        IoFreeIrp(globals->restore_irp);
    globals->restore_irp = larger;
    return STATUS_SUCCESS;
}

void ot_free(DriverGlobals* globals) {
    if (globals->file_object_table != nullptr) {
        for (uint32_t bucket = 0; bucket < TABLE_BUCKET_COUNT; ++bucket) {
            for (;;) {
                HandlerToRestore restore;
                acquire_global_lock(globals);
                const bool taken = take_handler_from_bucket(globals, bucket, &restore);
                release_global_lock(globals);
                if (!taken)
                    break;
                // Runs without the lock because it may wait for the transport.
                restore_handler(globals, restore);
            }
        }
        acquire_global_lock(globals);
        for (uint32_t bucket = 0; bucket < TABLE_BUCKET_COUNT; ++bucket) {
            while (ObjectTableEntry* entry = globals->file_object_table[bucket]) {
                // The head moves on before the entry is deleted, so the chain does not point at
                // freed memory.
                globals->file_object_table[bucket] = entry->next;
                if (entry->address_object != nullptr)
                    ObDereferenceObject(entry->address_object);
                delete_ot_entry(entry);
            }
        }
        ExFreePoolWithTag(globals->file_object_table, DRIVER_POOL_TAG);
        globals->file_object_table = nullptr;
        release_global_lock(globals);
    }
    acquire_global_lock(globals);
    pt_free(globals);
    release_global_lock(globals);
    if (globals->restore_irp != nullptr) {
        IoFreeIrp(globals->restore_irp);
        globals->restore_irp = nullptr;
    }
}

} // namespace zoclient
