/*
 * Recognises what a create opens from its first extended attribute and gives address objects and
 * connection endpoints an entry in the object table. The entry is added before the create goes
 * down, and a completion routine then deals with the result. For an address object that routine
 * also takes over an address query built in advance; for an endpoint it just removes the entry if
 * the create failed. Other creates pass without an entry.
 */
#include "driver/tdi/outbound/TdiCreate.h"

#include "driver/kshim/base/CurrentProcess.h"
#include "driver/kshim/base/Irql.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/tdi/FileFullEaInformation.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/core/IrpHandling.h"
#include "driver/tdi/outbound/AddressQuery.h"
#include "driver/tdi/outbound/TdiAssociation.h"
#include "driver/tdi/tables/ObjectTable.h"

#include <cstring>

namespace zoclient {

using namespace kshim;

namespace {

enum class CreatedKind { Other, AddressObject, Endpoint };

// The kind named by the create's first extended attribute, read only within its stated length.
CreatedKind created_kind(const Irp* irp, const IoStackLocation* location, CONNECTION_CONTEXT* context) {
    const auto* ea = static_cast<const FILE_FULL_EA_INFORMATION*>(irp->AssociatedIrp.SystemBuffer);
    const uint64_t length = location->Parameters.Create.EaLength;
    constexpr uint64_t nameOffset = offsetof(FILE_FULL_EA_INFORMATION, EaName);
    // The fixed part is checked first, since the two length fields lie in it. The 1 is the
    // terminating null after the name: a 17-character name with an 8-byte value needs 8 + 17 + 1 +
    // 8 = 34 bytes.
    if (ea == nullptr || length < nameOffset ||
        length < nameOffset + ea->EaNameLength + 1u + ea->EaValueLength)
        return CreatedKind::Other;
    if (ea->EaNameLength == TDI_TRANSPORT_ADDRESS_LENGTH &&
        std::memcmp(ea->EaName, TdiTransportAddress, TDI_TRANSPORT_ADDRESS_LENGTH) == 0)
        return CreatedKind::AddressObject;
    if (ea->EaNameLength == TDI_CONNECTION_CONTEXT_LENGTH &&
        std::memcmp(ea->EaName, TdiConnectionContext, TDI_CONNECTION_CONTEXT_LENGTH) == 0 &&
        ea->EaValueLength >= sizeof(CONNECTION_CONTEXT)) {
        // Copied bytewise, because the value follows the name directly and need not be aligned:
        // after a 17-character name it starts at offset 26.
        std::memcpy(context, ea->EaName + ea->EaNameLength + 1, sizeof(CONNECTION_CONTEXT));
        return CreatedKind::Endpoint;
    }
    return CreatedKind::Other;
}

NTSTATUS add_created(IrpHandling* handling, uint8_t type, CONNECTION_CONTEXT context) {
    acquire_global_lock(handling->globals);
    // The process id is that of the current thread's process, so this has to run while the create
    // is being dispatched, not from a completion routine. It later goes into the header that
    // tdi_send builds.
    const NTSTATUS added = ot_add_fileobj(handling->globals, handling->device, handling->stack->FileObject,
                                          type, handling->protocol_, context, PsGetCurrentProcessId());
    release_global_lock(handling->globals);
    return added;
}

// No cleanup ever comes for a refused create: its entry goes now, or it would stay until unload.
NTSTATUS tdi_endpoint_create_complete(Device*, Irp* irp, void* context) {
    if (!NT_SUCCESS(irp->IoStatus.Status))
        forget_file_object(static_cast<DriverGlobals*>(context),
                           IoGetCurrentIrpStackLocation(irp)->FileObject);
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    return STATUS_SUCCESS;
}

void create_endpoint(IrpHandling* handling, CONNECTION_CONTEXT context) {
    // Without an entry there is nothing to take back, so no completion routine is set and the
    // create goes on untracked.
    if (!NT_SUCCESS(add_created(handling, FILEOBJ_ENDPOINT, context)))
        return;
    handling->completion_routine = tdi_endpoint_create_complete;
    handling->completion_context = handling->globals;
}

void create_address_object(IrpHandling* handling) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL || handling->old_device_object_ == nullptr)
        return;
    // Built before the entry is added, so that no allocation can fail once the create has gone
    // down.
    Irp* query = prebuild_address_query(handling->globals, handling->old_device_object_);
    if (query == nullptr)
        return;
    if (!NT_SUCCESS(add_created(handling, FILEOBJ_LOCALADDR, nullptr))) {
        // No completion routine will receive the query on this path, so it is freed here.
        IoFreeIrp(query);
        return;
    }
    handling->completion_routine = tdi_create_complete;
    handling->completion_context = query;
}

} // namespace

NTSTATUS tdi_create(IrpHandling& handling) {
    CONNECTION_CONTEXT context = nullptr;
    switch (created_kind(handling.irps_, handling.stack, &context)) {
    case CreatedKind::AddressObject:
        create_address_object(&handling);
        break;
    case CreatedKind::Endpoint:
        create_endpoint(&handling, context);
        break;
    case CreatedKind::Other:
        break;
    }
    return handling.status_;
}

NTSTATUS tdi_create_complete(Device*, Irp* irp, void* context) {
    auto* query = static_cast<Irp*>(context);
    FileObject* fileObject = IoGetCurrentIrpStackLocation(irp)->FileObject;
    // The query is handed on in both cases and not used here again.
    if (NT_SUCCESS(irp->IoStatus.Status))
        send_address_query(query, fileObject);
    else
        drop_address_query(query, fileObject);
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    return STATUS_SUCCESS;
}

} // namespace zoclient
