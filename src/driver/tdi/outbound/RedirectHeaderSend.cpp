/*
 * Carries a redirect header from allocation to its answer in one pool block that holds the
 * request, its descriptor and the bytes. The block is made by prepare_redirect_header, then goes
 * either to discard_redirect_header or to send_redirect_header. After a send, the completion
 * routines own it: a full send frees it at once, while other outcomes turn the same request into a
 * disconnect whose completion frees it. The held connect is completed from the send's completion
 * routine.
 */
#include "driver/tdi/outbound/RedirectHeaderSend.h"

#include "driver/common/RedirectHeader.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/io/Mdl.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/kshim/tdi/TdiBuild.h"
#include "driver/tdi/core/DriverConstants.h"
#include "driver/tdi/outbound/RedirectHeaderBytes.h"
#include "driver/tdi/tables/ObjectTableEntry.h"

#include <new>

namespace zoclient {

using namespace kshim;

// The request flag of an abortive disconnect.
constexpr ULONG_PTR TDI_DISCONNECT_ABORT = 0x00000002;

struct RedirectHeaderSend {
    Device* lower = nullptr;
    FileObject* connection = nullptr;
    Irp* irp = nullptr;
    MDL* mdl = nullptr;
    Irp* connect = nullptr;
    uint8_t bytes[RedirectHeader::SIZE] = {};
};

namespace {

void free_header_send(RedirectHeaderSend* header) {
    // Either pointer may be null: preparation can fail halfway, and a disconnect has already given
    // up the descriptor.
    if (header->mdl != nullptr)
        IoFreeMdl(header->mdl);
    if (header->irp != nullptr)
        IoFreeIrp(header->irp);
    header->~RedirectHeaderSend();
    ExFreePoolWithTag(header, DRIVER_POOL_TAG);
}

NTSTATUS redirect_header_disconnect_complete(Device*, Irp*, void* context) {
    free_header_send(static_cast<RedirectHeaderSend*>(context));
    // The request was just freed, so the I/O manager must not go on completing it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Reuses the header's own request, so that ending the connection needs no pool.
void disconnect_connection(RedirectHeaderSend* header) {
    IoFreeMdl(header->mdl);
    // Cleared because free_header_send runs again on this block and would otherwise free the
    // descriptor twice.
    header->mdl = nullptr;
    Irp* irp = header->irp;
    IoReuseIrp(irp, STATUS_SUCCESS);
    IoStackLocation* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->MinorFunction = TDI_DISCONNECT;
    next->FileObject = header->connection;
    auto* request = tdiParameters<TDI_REQUEST_KERNEL>(next);
    *request = TDI_REQUEST_KERNEL{TDI_DISCONNECT_ABORT, nullptr, nullptr, nullptr};
    // Asked for on success, error and cancel, so the block is freed however the disconnect ends.
    IoSetCompletionRoutine(irp, redirect_header_disconnect_complete, header, true, true, true);
    IoCallDriver(header->lower, irp);
}

NTSTATUS redirect_header_send_complete(Device*, Irp* irp, void* context) {
    auto* header = static_cast<RedirectHeaderSend*>(context);
    // Read out first, since both branches below may free the block before the connect is
    // completed.
    Irp* connect = header->connect;
    const NTSTATUS sendStatus = irp->IoStatus.Status;
    if (NT_SUCCESS(sendStatus) && irp->IoStatus.Information == RedirectHeader::SIZE) {
        free_header_send(header);
    } else {
        // A send that succeeds but takes fewer bytes than RedirectHeader::SIZE has no error of its
        // own to pass on, so it becomes STATUS_UNSUCCESSFUL; a failed send passes on its own
        // status.
        connect->IoStatus.Status = NT_SUCCESS(sendStatus) ? STATUS_UNSUCCESSFUL : sendStatus;
        connect->IoStatus.Information = 0;
        disconnect_connection(header);
    }
    IoCompleteRequest(connect, IO_NO_INCREMENT);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace

RedirectHeaderSend* prepare_redirect_header(Device* lower, FileObject* connection,
                                            const EndpointPair& remoteAsked, HANDLE processId) {
    // Nonpaged, as MmBuildMdlForNonPagedPool requires and as completion routines may run at
    // DISPATCH_LEVEL.
    void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(RedirectHeaderSend), DRIVER_POOL_TAG);
    if (block == nullptr)
        return nullptr;
    auto* header = new (block) RedirectHeaderSend();
    header->lower = lower;
    header->connection = connection;
    build_redirect_header(remoteAsked, processId, EndpointPair{}, header->bytes);
    header->mdl = IoAllocateMdl(header->bytes, RedirectHeader::SIZE, false, false, nullptr);
    if (header->mdl != nullptr)
        MmBuildMdlForNonPagedPool(header->mdl);
    header->irp = IoAllocateIrp(static_cast<CCHAR>(lower->StackSize + 1), false);
    if (header->mdl == nullptr || header->irp == nullptr) {
        free_header_send(header);
        return nullptr;
    }
    return header;
}

void discard_redirect_header(RedirectHeaderSend* header) {
    free_header_send(header);
}

void send_redirect_header(RedirectHeaderSend* header, Irp* connect) {
    // Must be stored before the call down: the send can complete inside IoCallDriver, after which
    // the block may be gone.
    header->connect = connect;
    TdiBuildSend(header->irp, header->lower, header->connection, redirect_header_send_complete, header,
                 header->mdl, 0, RedirectHeader::SIZE);
    IoCallDriver(header->lower, header->irp);
}

} // namespace zoclient
