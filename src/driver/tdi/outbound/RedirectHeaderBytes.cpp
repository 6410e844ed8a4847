/*
 * Fills in a redirect header from two end-points and a process id, then serialises it into the
 * caller's buffer.
 */
#include "driver/tdi/outbound/RedirectHeaderBytes.h"

#include "driver/tdi/address/IpTransportAddress.h"
#include "driver/tdi/tables/ObjectTableEntry.h"

namespace zoclient {

void build_redirect_header(const EndpointPair& remote, kshim::HANDLE processId, const EndpointPair& local,
                           uint8_t out[RedirectHeader::SIZE]) {
    RedirectHeader header;
    header.remoteAddress = network_order_address(remote.address);
    // Only the addresses are put into network order here; ports are handed over in host order.
    header.remotePort = remote.port;
    // The header has 32 bits for the process id, so a wider handle is cut down.
    header.processId = static_cast<uint32_t>(processId);
    header.localAddress = network_order_address(local.address);
    header.localPort = local.port;
    header.write(out);
}

} // namespace zoclient
