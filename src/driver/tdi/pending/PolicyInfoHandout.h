#pragma once

#include <cstdint>

namespace zoclient {

struct DriverGlobals;

// Under the lock: zeroes the 84 bytes at `out` and writes into them the newest held request not yet
// handed out, now marked handed out; returns `out`, or none when every held request was handed out.
uint8_t* get_policy_info_not_sent_to_tunnel(DriverGlobals* globals, uint8_t* out);

} // namespace zoclient
