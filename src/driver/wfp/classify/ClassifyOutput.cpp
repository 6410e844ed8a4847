/*
 * Tests packets and addresses for the classify functions and turns a ClassifyResult into the
 * engine's output fields. The controller is signalled last, after the action, flags and rights are
 * in place.
 */
#include "driver/wfp/classify/ClassifyOutput.h"

#include "driver/kshim/sync/KEvent.h"
#include "driver/kshim/wfp/FwpFunctions.h"
#include "driver/wfp/core/WfpConstants.h"
#include "driver/wfp/core/WfpGlobals.h"

namespace zoclient::wfp {

using namespace kshim;

// Connects can arrive without a packet, and a null packet counts as not injected.
bool injected_by_us(WfpGlobals* globals, const NetBufferList* packet) {
    return packet != nullptr && FwpsQueryPacketInjectionState(globals->injection_handle, packet, nullptr) ==
                                    FWPS_PACKET_INJECTED_BY_SELF;
}

bool is_tcp_or_udp(uint8_t protocol) {
    return protocol == WFP_PROTOCOL_TCP || protocol == WFP_PROTOCOL_UDP;
}

bool is_unicast_like(NL_ADDRESS_TYPE type) {
    return type != NlatAnycast && type != NlatMulticast && type != NlatBroadcast && type != NlatInvalid;
}

void write_classify_result(WfpGlobals* globals, const ClassifyResult& result, const FWPS_FILTER* filter,
                           FWPS_CLASSIFY_OUT* classifyOut) {
    classifyOut->actionType = result.action;
    // Absorbing tells the engine that the driver has taken the packet or operation over. It goes
    // with a block action, so the original does not also continue.
    if (result.absorbed || result.pended)
        classifyOut->flags |= FWPS_CLASSIFY_OUT_FLAG_ABSORB;
    // With the write right gone, filters that run later cannot turn this block into a permit.
    if (result.action == FWP_ACTION_BLOCK &&
        (result.absorbed || result.pended || (filter->flags & FWPS_FILTER_FLAG_CLEAR_ACTION_RIGHT) != 0))
        classifyOut->rights &= ~FWPS_RIGHT_ACTION_WRITE;
    if (!result.signal)
        return;
    // The event pointer is tested and used within one hold of the lock.
    acquire_wfp_lock(globals);
    if (globals->controller_event != nullptr)
        KeSetEvent(globals->controller_event, 0, false);
    release_wfp_lock(globals);
}

} // namespace zoclient::wfp
