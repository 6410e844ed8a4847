#pragma once

namespace zoclient {

struct DriverGlobals;

// At unload, at passive level: gives every wrapped event handler back to the transport, so that
// it calls the client directly again, then frees both tables.
void ot_free(DriverGlobals* globals);

} // namespace zoclient
