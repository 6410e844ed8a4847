#pragma once

#include "driver/kshim/base/KernelTypes.h"

namespace kshim {
class Device;
}

namespace zoclient {

struct DriverGlobals;

// At load, for each transport device before its filter takes requests: makes sure of the one
// request ot_free gives every handler back with, made now because an unload cannot fail and a
// handler left wrapped would be called into a freed table.
kshim::NTSTATUS ot_reserve_restore_irp(DriverGlobals* globals, kshim::Device* lower);

// At unload, at passive level: gives every wrapped event handler back to the transport, so that
// it calls the client directly again, then frees both tables.
void ot_free(DriverGlobals* globals);

} // namespace zoclient
