#pragma once

// An application's event handlers, recording what the driver lets through and shows them.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/Irp.h"
#include "driver/kshim/io/Mdl.h"
#include "driver/tdi/tables/ObjectTableEntry.h"

#include <vector>

namespace zoclient::test {

struct InboundClient {
    std::vector<EndpointPair> connectPeers;
    std::vector<EndpointPair> datagramSenders;
    int segments = 0;
    // STATUS_MORE_PROCESSING_REQUIRED accepts on the endpoint of acceptContext.
    kshim::NTSTATUS connectResult = 0;
    kshim::CONNECTION_CONTEXT acceptContext = nullptr;

    // The client's handler for an event type, called with this client as its context.
    static void* handlerFor(kshim::LONG type);
};

} // namespace zoclient::test
