#pragma once

// What the classify functions share: the tests every layer makes first, and how a decision is
// written back to the engine.

#include "driver/kshim/wfp/FwpTypes.h"

namespace kshim {
class NetBufferList;
}

namespace zoclient::wfp {

struct WfpGlobals;

struct ClassifyResult {
    kshim::FWP_ACTION_TYPE action = kshim::FWP_ACTION_BLOCK;
    bool absorbed = false;
    bool pended = false;
    // A request was queued: the controller's event is set once the action is written.
    bool signal = false;
};

bool injected_by_us(WfpGlobals* globals, const kshim::NetBufferList* packet);
bool is_tcp_or_udp(uint8_t protocol);
// Not anycast, multicast, broadcast or invalid.
bool is_unicast_like(kshim::NL_ADDRESS_TYPE type);
// A block clears the write right when the filter asks for it; an absorbed or pended
// classification always does.
void write_classify_result(WfpGlobals* globals, const ClassifyResult& result,
                           const kshim::FWPS_FILTER* filter, kshim::FWPS_CLASSIFY_OUT* classifyOut);

} // namespace zoclient::wfp
