#include "driver/tdi/handlers/TdiPassThrough.h"

namespace zoclient {

kshim::NTSTATUS tdi_pass_through(IrpHandling& handling) {
    handling.status_ = 0;
    return handling.status_;
}

} // namespace zoclient
