#pragma once

// The 19 bytes the TDI build puts in front of redirected payload, in the one layout the tunnels
// read. A connection's header names no local end-point; a datagram's and a connected non-TCP
// send's name the application's own.

#include "driver/common/RedirectHeader.h"
#include "driver/kshim/base/KernelTypes.h"

#include <cstdint>

namespace zoclient {

struct EndpointPair;

// Both end-points in host order.
void build_redirect_header(const EndpointPair& remote, kshim::HANDLE processId, const EndpointPair& local,
                           uint8_t out[RedirectHeader::SIZE]);

} // namespace zoclient
