#pragma once

// Sends on a connection: refused on a rejected connection; a redirected non-TCP endpoint gets the
// redirect header in front of each send.

namespace zoclient {

struct IrpHandling;

void tdi_send(IrpHandling* handling);

} // namespace zoclient
