/*
 * Decides under the global lock whether a send may pass and puts a redirect header in front of
 * redirected sends that are not TCP. Sends pass untouched while no controller is in charge, for
 * objects without an entry and for excepted addresses.
 */
#include "driver/tdi/outbound/TdiSend.h"

#include "driver/common/IPRangeRule.h"
#include "driver/common/IPRangeRuleEvaluation.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/tdi/TdiRequests.h"
#include "driver/tdi/control/ExceptionRanges.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/core/IrpHandling.h"
#include "driver/tdi/outbound/ChainedHeader.h"
#include "driver/tdi/outbound/RedirectHeaderBytes.h"
#include "driver/tdi/tables/ObjectTable.h"

#include <span>

namespace zoclient {

using namespace kshim;

namespace {

bool same_endpoint(const EndpointPair& a, const EndpointPair& b) {
    return a.address == b.address && a.port == b.port;
}

// Under the lock: whether the connection may send, deciding an inbound connection on its first
// traffic after its rules changed.
bool send_accepted(ObjectTableEntry* entry) {
    if (entry->ipproto == PROTOCOL_TCP && entry->direction_ == PROTOCOL_DIRECTION_INCOMING &&
        entry->checked_decision_ == 0) {
        const std::span rules(static_cast<const IPRangeRule*>(entry->valid_ip_list_),
                              entry->valid_ip_list_size_);
        // Evaluated once and then kept: checked_decision_ stops later sends from running through
        // the rules again until it is reset to 0.
        entry->decision = static_cast<uint8_t>(evaluate_ip_range_rules(rules, entry->remote_shown.address));
        entry->checked_decision_ = 1;
    }
    return entry->decision == DECISION_ACCEPT;
}

// Under the lock.
void send_under_lock(IrpHandling* handling) {
    DriverGlobals* globals = handling->globals;
    if (globals->g_got_control == 0)
        return;
    ObjectTableEntry* entry = ot_find_fileobj(globals, handling->stack->FileObject);
    if (entry == nullptr || is_exception(globals, entry->local_shown.address, entry->remote_shown.address))
        return;
    if (!send_accepted(entry)) {
        // An error set earlier is kept rather than replaced.
        if (handling->status_ == 0)
            handling->status_ = STATUS_INVALID_CONNECTION;
        return;
    }
    // TCP connections got their header when they connected, and equal end-points mean the remote
    // was not rewritten.
    if (entry->ipproto == PROTOCOL_TCP || same_endpoint(entry->remote_shown, entry->remote_wire))
        return;
    // These bytes live on the stack and are gone when the function returns, before the send
    // completes.
    uint8_t header[RedirectHeader::SIZE];
    build_redirect_header(entry->remote_shown, entry->process_id, entry->local_shown, header);
    auto* send = tdiParameters<TDI_REQUEST_KERNEL_SEND>(handling->stack);
    ChainedHeader* chained = chain_redirect_header(handling->irps_, &send->SendLength, header);
    if (chained == nullptr) {
        // The send fails rather than going out without its header.
        handling->status_ = STATUS_INSUFFICIENT_RESOURCES;
        return;
    }
    handling->completion_routine = tdi_send_with_datagram_complete;
    // Hands the chained header to the completion routine, which is set only when chaining
    // succeeded.
    handling->completion_context = chained;
}

} // namespace

NTSTATUS tdi_send(IrpHandling& handling) {
    acquire_global_lock(handling.globals);
    send_under_lock(&handling);
    release_global_lock(handling.globals);
    return handling.status_;
}

} // namespace zoclient
