/*
 * Asks the transport which address a new address object was bound to and copies the answer into
 * the object's entry. prebuild_address_query makes the IRP, and then exactly one of
 * send_address_query and drop_address_query must follow, since each of them uses it up. After a
 * send, address_query_complete owns the IRP and its context and frees both, whether the query
 * succeeded or not.
 */
#include "driver/tdi/outbound/AddressQuery.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/io/Mdl.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/kshim/tdi/TdiBuild.h"
#include "driver/kshim/tdi/TransportAddress.h"
#include "driver/tdi/address/IpTransportAddress.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/outbound/TdiAssociation.h"
#include "driver/tdi/tables/ObjectTable.h"

#include <algorithm>
#include <new>

namespace zoclient {

using namespace kshim;

namespace {

// Room for one TDI_ADDRESS_INFO with an IPv4 address.
constexpr ULONG ADDRESS_ANSWER_SIZE = 85;

// The answer buffer sits in the same block as its bookkeeping, so the block must stay allocated
// until the transport has finished writing to it.
struct AddressQueryContext {
    DriverGlobals* globals = nullptr;
    FileObject* file_object = nullptr;
    MDL* mdl = nullptr;
    uint8_t answer[ADDRESS_ANSWER_SIZE] = {};
};

// The prebuilt request carries what its completion needs.
DriverGlobals* query_globals(Irp* query) {
    return static_cast<DriverGlobals*>(query->Tail.Overlay.DriverContext[0]);
}

Device* query_lower(Irp* query) {
    return static_cast<Device*>(query->Tail.Overlay.DriverContext[1]);
}

// Also serves a context whose MDL could not be allocated, hence the null check. The MDL goes first
// because it describes memory inside the block.
void free_query_context(AddressQueryContext* context) {
    if (context->mdl != nullptr)
        IoFreeMdl(context->mdl);
    context->~AddressQueryContext();
    ExFreePoolWithTag(context, DRIVER_POOL_TAG);
}

NTSTATUS address_query_complete(Device*, Irp* query, void* contextPointer) {
    auto* context = static_cast<AddressQueryContext*>(contextPointer);
    // The reported length is capped at the buffer's size so that parsing cannot run past it. The
    // address starts 4 bytes in, so an answer of 4 bytes or fewer is ignored and the subtraction
    // below cannot wrap.
    const uint64_t answered = std::min<uint64_t>(query->IoStatus.Information, ADDRESS_ANSWER_SIZE);
    EndpointPair bound;
    const bool ip =
        NT_SUCCESS(query->IoStatus.Status) && answered > offsetof(TDI_ADDRESS_INFO, Address) &&
        read_ip_transport_address(context->answer + offsetof(TDI_ADDRESS_INFO, Address),
                                  static_cast<LONG>(answered - offsetof(TDI_ADDRESS_INFO, Address)), &bound);
    if (ip) {
        acquire_global_lock(context->globals);
        // The object may have been cleaned up while the query was under way; then there is no
        // entry and the answer is dropped.
        if (ObjectTableEntry* entry = ot_find_fileobj(context->globals, context->file_object)) {
            // Both views of the local end-point start out equal.
            entry->local_shown = bound;
            entry->local_wire = bound;
        }
        release_global_lock(context->globals);
    }
    free_query_context(context);
    IoFreeIrp(query);
    // Stops the I/O manager from going on with the IRP that was just freed.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace

Irp* prebuild_address_query(DriverGlobals* globals, Device* lower) {
    // Needs a stack location for each driver from lower downwards.
    Irp* query = IoAllocateIrp(lower->StackSize, false);
    if (query != nullptr) {
        // Kept in the IRP itself, so that sending or dropping it later needs no other state.
        query->Tail.Overlay.DriverContext[0] = globals;
        query->Tail.Overlay.DriverContext[1] = lower;
    }
    return query;
}

void send_address_query(Irp* query, FileObject* fileObject) {
    void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(AddressQueryContext), DRIVER_POOL_TAG);
    // Losing the query is not an error for the create; the entry simply keeps the end-points it
    // had.
    if (block == nullptr) {
        IoFreeIrp(query);
        return;
    }
    auto* context = new (block) AddressQueryContext();
    context->globals = query_globals(query);
    context->file_object = fileObject;
    context->mdl = IoAllocateMdl(context->answer, ADDRESS_ANSWER_SIZE, false, false, nullptr);
    if (context->mdl == nullptr) {
        free_query_context(context);
        IoFreeIrp(query);
        return;
    }
    // Allowed only because the block comes from nonpaged pool; its pages need no locking.
    MmBuildMdlForNonPagedPool(context->mdl);
    Device* lower = query_lower(query);
    TdiBuildQueryInformation(query, lower, fileObject, address_query_complete, context,
                             TDI_QUERY_ADDRESS_INFO, context->mdl);
    // The completion may already have run when this returns, so neither query nor context may be
    // touched afterwards.
    IoCallDriver(lower, query);
}

void drop_address_query(Irp* query, FileObject* fileObject) {
    // Read before the IRP that carries it is freed.
    DriverGlobals* globals = query_globals(query);
    IoFreeIrp(query);
    forget_file_object(globals, fileObject);
}

} // namespace zoclient
