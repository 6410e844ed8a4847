#pragma once

// Associating a connection endpoint with its address object, and undoing it: the endpoint takes
// the address object's local end-point and is found through (address object, context) from then.

namespace zoclient {

struct IrpHandling;

void tdi_associate_address(IrpHandling* handling);
void tdi_disassociate_address(IrpHandling* handling);
// Cleanup of a file object: off every list, its association and its entry dropped.
void tdi_cleanup(IrpHandling* handling);

} // namespace zoclient
