/*
 * Puts a redirect header before a send's data without copying the data, and takes it off again on
 * completion. chain_redirect_header links an MDL of its own in front of the request's chain, and
 * the returned object must be passed as context to one of the two completion routines, which
 * restore the request and free the object.
 */
#include "driver/tdi/outbound/ChainedHeader.h"

#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/io/Mdl.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/tdi/core/DriverConstants.h"

#include <cstring>
#include <new>

namespace zoclient {

using namespace kshim;

// Holds the header bytes along with what is needed to undo the change, as the transport may read
// the bytes until the send completes.
struct ChainedHeader {
    MDL* mdl = nullptr;
    MDL* own_chain = nullptr;
    ULONG* send_length = nullptr;
    uint8_t bytes[RedirectHeader::SIZE] = {};
};

namespace {

NTSTATUS unchain_redirect_header(Irp* irp, ChainedHeader* chained) {
    // The application's chain goes back before the header's MDL is freed, so the request never
    // points at freed memory.
    irp->MdlAddress = chained->own_chain;
    // The transport counts the header too: 119 bytes sent are reported as 100, and a count of 19
    // or less becomes 0.
    ULONG_PTR& sent = irp->IoStatus.Information;
    if (sent != 0)
        sent = sent > RedirectHeader::SIZE ? sent - RedirectHeader::SIZE : 0;
    *chained->send_length -= RedirectHeader::SIZE;
    IoFreeMdl(chained->mdl);
    chained->~ChainedHeader();
    ExFreePoolWithTag(chained, DRIVER_POOL_TAG);
    // A completion routine that lets completion continue has to pass the pending mark on to its
    // own stack location.
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    return STATUS_SUCCESS;
}

} // namespace

ChainedHeader* chain_redirect_header(Irp* irp, ULONG* sendLength, const uint8_t bytes[RedirectHeader::SIZE]) {
    void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(ChainedHeader), DRIVER_POOL_TAG);
    if (block == nullptr)
        return nullptr;
    auto* chained = new (block) ChainedHeader();
    std::memcpy(chained->bytes, bytes, RedirectHeader::SIZE);
    chained->mdl = IoAllocateMdl(chained->bytes, RedirectHeader::SIZE, false, false, nullptr);
    if (chained->mdl == nullptr) {
        chained->~ChainedHeader();
        ExFreePoolWithTag(chained, DRIVER_POOL_TAG);
        return nullptr;
    }
    MmBuildMdlForNonPagedPool(chained->mdl);
    // The request is changed only from here on, after both allocations have succeeded, so the
    // failure returns above leave nothing to undo.
    chained->own_chain = irp->MdlAddress;
    chained->send_length = sendLength;
    chained->mdl->Next = irp->MdlAddress;
    irp->MdlAddress = chained->mdl;
    *sendLength += RedirectHeader::SIZE;
    return chained;
}

NTSTATUS tdi_send_with_datagram_complete(Device*, Irp* irp, void* context) {
    return unchain_redirect_header(irp, static_cast<ChainedHeader*>(context));
}

NTSTATUS tdi_send_datagram_complete(Device*, Irp* irp, void* context) {
    return unchain_redirect_header(irp, static_cast<ChainedHeader*>(context));
}

} // namespace zoclient
