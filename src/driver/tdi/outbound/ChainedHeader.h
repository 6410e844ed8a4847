#pragma once

// A redirect header put in front of a send's own data for one trip through the transport: a
// descriptor of the 19 bytes chained before the request's chain, the send length raised by 19.
// The completion gives the request back as the application made it, with its own byte count.

#include "driver/common/RedirectHeader.h"
#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/Device.h"
#include "driver/kshim/io/Irp.h"

namespace zoclient {

struct ChainedHeader;

// `sendLength` is the send's length in the driver's location. None, with the request unchanged,
// when the pool has none.
ChainedHeader* chain_redirect_header(kshim::Irp* irp, kshim::ULONG* sendLength,
                                     const uint8_t bytes[RedirectHeader::SIZE]);

// The completion routines of a connected send and of a datagram with a chained header.
kshim::NTSTATUS tdi_send_with_datagram_complete(kshim::Device* device, kshim::Irp* irp, void* context);
kshim::NTSTATUS tdi_send_datagram_complete(kshim::Device* device, kshim::Irp* irp, void* context);

} // namespace zoclient
