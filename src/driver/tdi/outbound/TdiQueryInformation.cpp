/*
 * Corrects the answers to address and connection queries so that they show the end-points the
 * application knows. On the way down, tdi_query_information sets a completion routine only if the
 * object's shown and wire local end-points differ. On the way up, that routine locates the address
 * in the answer buffer and overwrites it from the object's entry, which it looks up again under
 * the global lock.
 */
#include "driver/tdi/outbound/TdiQueryInformation.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/io/Mdl.h"
#include "driver/kshim/tdi/TdiRequests.h"
#include "driver/kshim/tdi/TransportAddress.h"
#include "driver/tdi/address/IpTransportAddress.h"
#include "driver/tdi/core/DriverAssert.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/core/IrpHandling.h"
#include "driver/tdi/tables/ObjectTable.h"

#include <algorithm>

namespace zoclient {

using namespace kshim;

namespace {

bool differs(const EndpointPair& a, const EndpointPair& b) {
    return a.address != b.address || a.port != b.port;
}

// The transport address inside an answer, when it is an IPv4 one within the bytes answered.
void* answered_ip_address(Irp* irp) {
    MDL* mdl = irp->MdlAddress;
    if (!NT_SUCCESS(irp->IoStatus.Status) || mdl == nullptr)
        return nullptr;
    auto* answer = static_cast<uint8_t*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    // Bounded by both the reported count and the buffer: 26 bytes reported in a 10-byte buffer
    // count as 10.
    const uint64_t answered = std::min<uint64_t>(irp->IoStatus.Information, MmGetMdlByteCount(mdl));
    constexpr uint64_t addressOffset = offsetof(TDI_ADDRESS_INFO, Address);
    EndpointPair ignored;
    // The second test also keeps the subtraction from wrapping below zero. With the address at
    // offset 4, an answer of 26 bytes leaves 22, just enough for one IPv4 transport address. The
    // parsed value is discarded, as the call serves only as a check.
    if (answer == nullptr || answered <= addressOffset ||
        !read_ip_transport_address(answer + addressOffset, static_cast<LONG>(answered - addressOffset),
                                   &ignored))
        return nullptr;
    return answer + addressOffset;
}

// Under the lock.
void show_rewritten_endpoint(DriverGlobals* globals, LONG queryType, FileObject* fileObject, void* address) {
    // The entry may have gone while the transport worked on the query; the answer then stays as it
    // came.
    ObjectTableEntry* entry = ot_find_fileobj(globals, fileObject);
    if (entry == nullptr)
        return;
    const bool addressQuery = queryType == TDI_QUERY_ADDRESS_INFO && entry->type == FILEOBJ_LOCALADDR;
    const bool connectionQuery = queryType == TDI_QUERY_CONNECTION_INFO && entry->type == FILEOBJ_ENDPOINT;
    DASSERT(globals, address != nullptr && (addressQuery || connectionQuery));
    if (address == nullptr)
        return;
    // An address object is shown its local end-point and a connection its remote one. Other
    // pairings of query and object type leave the answer alone.
    if (addressQuery)
        write_ip_transport_address(address, entry->local_shown);
    else if (connectionQuery)
        write_ip_transport_address(address, entry->remote_shown);
}

} // namespace

NTSTATUS tdi_query_information(IrpHandling& handling) {
    const LONG queryType = tdiParameters<TDI_REQUEST_KERNEL_QUERY_INFORMATION>(handling.stack)->QueryType;
    if (queryType != TDI_QUERY_ADDRESS_INFO && queryType != TDI_QUERY_CONNECTION_INFO)
        return handling.status_;
    DriverGlobals* globals = handling.globals;
    acquire_global_lock(globals);
    // Without a controller in charge no entry is looked up, and the query passes unchanged.
    ObjectTableEntry* entry =
        globals->g_got_control != 0 ? ot_find_fileobj(globals, handling.stack->FileObject) : nullptr;
    // The local end-points decide for both query types, even though a connection query is answered
    // with the remote one.
    if (entry != nullptr && differs(entry->local_shown, entry->local_wire)) {
        handling.completion_routine = tdi_query_information_complete;
        handling.completion_context = globals;
    }
    release_global_lock(globals);
    return handling.status_;
}

NTSTATUS tdi_query_information_complete(Device*, Irp* irp, void* context) {
    auto* globals = static_cast<DriverGlobals*>(context);
    IoStackLocation* location = IoGetCurrentIrpStackLocation(irp);
    // Read from the stack location because the context holds just the globals.
    const LONG queryType = tdiParameters<TDI_REQUEST_KERNEL_QUERY_INFORMATION>(location)->QueryType;
    void* address = answered_ip_address(irp);
    acquire_global_lock(globals);
    show_rewritten_endpoint(globals, queryType, location->FileObject, address);
    release_global_lock(globals);
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    return STATUS_SUCCESS;
}

} // namespace zoclient
