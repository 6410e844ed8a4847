#pragma once

// What a protocol's relay does with the requests the core passes down to the lower transport.
// Each either completes the request (returning its status; the transport completes it) or keeps
// it (IoMarkIrpPending, returning STATUS_PENDING) and completes it later with IoCompleteRequest.
// Called in whatever thread passed the request down; no lock of the transport is held.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/FileObject.h"
#include "driver/kshim/io/Irp.h"
#include "platform/net/Resolve.h"

namespace zoclientd {

class TransportRequests {
public:
    virtual ~TransportRequests() = default;

    virtual kshim::NTSTATUS connect(kshim::FileObject*, kshim::Irp*, const platform::Ipv4Endpoint&) {
        return ::STATUS_NOT_SUPPORTED;
    }
    // A send on a connection: the bytes of the request's descriptor chain, or with none the count
    // of bytes the relay already holds for it.
    virtual kshim::NTSTATUS send(kshim::FileObject*, kshim::Irp*, kshim::ULONG) {
        return ::STATUS_NOT_SUPPORTED;
    }
    virtual kshim::NTSTATUS disconnect(kshim::FileObject*, kshim::Irp*) { return ::STATUS_SUCCESS; }
    virtual kshim::NTSTATUS sendDatagram(kshim::FileObject*, kshim::Irp*, const platform::Ipv4Endpoint&,
                                         kshim::ULONG) {
        return ::STATUS_NOT_SUPPORTED;
    }
};

} // namespace zoclientd
