/*
 * Keeps the link between a connection endpoint and its address object in step with the requests
 * that make and break it. An associate references the address object, copies its local end-points
 * to the endpoint and adds the pair to the pair table; the endpoint's entry then owns that
 * reference. Disassociate, cleanup and a second associate take the link apart through
 * forget_address_object. Table changes happen under the global lock, and the references are
 * dropped after it is released.
 */
#include "driver/tdi/outbound/TdiAssociation.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/object/ObjectFunctions.h"
#include "driver/kshim/tdi/TdiRequests.h"
#include "driver/tdi/core/DriverAssert.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/core/IrpHandling.h"
#include "driver/tdi/tables/AddressPairTable.h"
#include "driver/tdi/tables/ObjectTable.h"

namespace zoclient {

using namespace kshim;

namespace {

// Under the lock: the endpoint's address object, now forgotten, for the caller to dereference
// without the lock.
FileObject* forget_address_object(DriverGlobals* globals, ObjectTableEntry* endpoint) {
    FileObject* addressObject = endpoint->address_object;
    if (addressObject != nullptr)
        pt_remove(globals, addressObject, endpoint->connection_context);
    // Clearing the field hands the entry's reference to the caller, so a later disassociate or
    // cleanup finds null and cannot drop it again.
    endpoint->address_object = nullptr;
    return addressObject;
}

void dereference_if_any(FileObject* object) {
    if (object != nullptr)
        ObDereferenceObject(object);
}

// Under the lock: true when the endpoint keeps the reference.
bool associate_under_lock(DriverGlobals* globals, FileObject* endpointObject, FileObject* addressObject,
                          FileObject** earlier) {
    ObjectTableEntry* endpoint = ot_find_fileobj(globals, endpointObject);
    ObjectTableEntry* address = ot_find_fileobj(globals, addressObject);
    // Returning here leaves earlier null, so an existing association stays and the caller releases
    // just the new reference.
    if (endpoint == nullptr || address == nullptr)
        return false;
    // A second association would leak the first one's reference.
    *earlier = forget_address_object(globals, endpoint);
    // Copied once, at association time; later changes to the address object's entry do not reach
    // the endpoint by themselves.
    endpoint->local_shown = address->local_shown;
    endpoint->local_wire = address->local_wire;
    const NTSTATUS status = pt_add(globals, addressObject, endpoint->connection_context, endpointObject);
    if (!NT_SUCCESS(status)) {
        DASSERT(globals, status == STATUS_SUCCESS);
        // The endpoint loses its whole entry, not just the link. Its address_object is already
        // null here, so both the old and the new reference are left to the caller.
        ot_forget_fileobj(globals, endpointObject);
        return false;
    }
    endpoint->address_object = addressObject;
    return true;
}

} // namespace

NTSTATUS tdi_associate_address(IrpHandling& handling) {
    const auto* associate = tdiParameters<TDI_REQUEST_KERNEL_ASSOCIATE>(handling.stack);
    FileObject* addressObject = nullptr;
    // A handle that cannot be referenced changes no table, and the status set before is returned
    // as it stands.
    if (!NT_SUCCESS(ObReferenceObjectByHandle(associate->AddressHandle, FILE_ANY_ACCESS, IoFileObjectType,
                                              KernelMode, &addressObject, nullptr)))
        return handling.status_;
    FileObject* earlier = nullptr;
    acquire_global_lock(handling.globals);
    const bool kept =
        associate_under_lock(handling.globals, handling.stack->FileObject, addressObject, &earlier);
    release_global_lock(handling.globals);
    // Associating the same address object twice is balanced: the second call takes a new
    // reference, earlier holds the first, and one reference remains after this line.
    dereference_if_any(earlier);
    if (!kept)
        ObDereferenceObject(addressObject);
    return handling.status_;
}

NTSTATUS tdi_disassociate_address(IrpHandling& handling) {
    FileObject* addressObject = nullptr;
    acquire_global_lock(handling.globals);
    if (ObjectTableEntry* endpoint = ot_find_fileobj(handling.globals, handling.stack->FileObject))
        addressObject = forget_address_object(handling.globals, endpoint);
    release_global_lock(handling.globals);
    dereference_if_any(addressObject);
    return handling.status_;
}

void forget_file_object(DriverGlobals* globals, FileObject* fileObject) {
    acquire_global_lock(globals);
    ot_forget_fileobj(globals, fileObject);
    release_global_lock(globals);
}

NTSTATUS tdi_cleanup_complete(Device*, Irp* irp, void* context) {
    forget_file_object(static_cast<DriverGlobals*>(context), IoGetCurrentIrpStackLocation(irp)->FileObject);
    // A completion routine that lets completion continue must pass the pending mark on to its own
    // stack location, or the I/O manager would not see that the request was pended.
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    return STATUS_SUCCESS;
}

NTSTATUS tdi_cleanup(IrpHandling& handling) {
    DriverGlobals* globals = handling.globals;
    FileObject* fileObject = handling.stack->FileObject;
    FileObject* addressObject = nullptr;
    acquire_global_lock(globals);
    if (ObjectTableEntry* entry = ot_find_fileobj(globals, fileObject)) {
        // Done at once for both types, even when the entry itself stays until the transport has
        // completed the cleanup.
        unlink_entry_from_lists(globals, entry);
        if (entry->type == FILEOBJ_ENDPOINT)
            addressObject = forget_address_object(globals, entry);
        // An address object's slots are the wrappers' contexts, and the transport may still
        // indicate until it has carried out the cleanup. Without a spare location the routine
        // would need pool that may fail, and a cleanup must reach the transport.
        if (entry->type == FILEOBJ_LOCALADDR && handling.irps_->CurrentLocation > 1) {
            handling.completion_routine = tdi_cleanup_complete;
            handling.completion_context = globals;
        } else {
            // Comes after forget_address_object, which needs the endpoint's connection_context to
            // find the pair.
            ot_remove_fileobj(globals, fileObject);
        }
    }
    release_global_lock(globals);
    dereference_if_any(addressObject);
    return handling.status_;
}

} // namespace zoclient
