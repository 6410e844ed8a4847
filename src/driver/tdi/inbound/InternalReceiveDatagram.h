#pragma once

#include "driver/kshim/base/KernelTypes.h"
#include "driver/tdi/tables/EventHandlerSlot.h"

namespace zoclient {

// Under the lock: whether a datagram indicated on the address object may reach the client, and
// the source address to show it: the transport's, or a pool copy with the original sender of a
// tunnel's datagram (*copied set; the caller frees it after the client's call). Judged afresh for
// every datagram.
bool internal_receive_datagram(EventHandlerSlot* slot, kshim::LONG sourceAddressLength, void* sourceAddress,
                               void** addressToPass, bool* copied);

} // namespace zoclient
