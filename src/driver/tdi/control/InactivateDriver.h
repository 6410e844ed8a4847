#pragma once

namespace zoclient {

struct DriverGlobals;

// Returns the driver to the uncontrolled state: known connections fall back to their default
// decision, mappings and exceptions go, and every held request is resumed (redirected ones
// rejected). Takes the lock itself and releases it around each continuation.
void inactivate_driver(DriverGlobals* globals);

} // namespace zoclient
