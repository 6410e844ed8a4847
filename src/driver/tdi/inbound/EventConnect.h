#pragma once

// The wrapper of the connect event: an incoming connection on a listener is refused or shown to
// the client, with the original peer when a tunnel delivers it from a local socket.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/Irp.h"

namespace zoclient {

// Called by the transport with the listener's slot as context; the client's result, or
// STATUS_CONNECTION_REFUSED.
kshim::NTSTATUS tdi_event_connect(void* slot, kshim::LONG remoteAddressLength, void* remoteAddress,
                                  kshim::LONG userDataLength, void* userData, kshim::LONG optionsLength,
                                  void* options, kshim::CONNECTION_CONTEXT* connectionContext,
                                  kshim::Irp** acceptIrp);

} // namespace zoclient
