#pragma once

namespace zoclient::wfp {

struct WfpGlobals;

// Gives up every held request whose deadline has passed: a pended connect is completed (the
// engine classifies it again), an absorbed first packet is dropped through its continuation.
// Moves its own holder to the tail and runs again in 30 s while the driver is active or requests
// are still held, so that requests held at inactivation end too.
void run_request_cleaner(WfpGlobals* globals);

} // namespace zoclient::wfp
