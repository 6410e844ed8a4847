/*
 * Decides, when a receive is posted, whether its connection may read. An outgoing connection goes
 * by its stored decision; an incoming one runs its rules once, keeps the outcome and gives up the
 * list. Requests that pass return with their status unchanged.
 */
#include "driver/tdi/inbound/PostedReceive.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/tdi/control/ExceptionRanges.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/inbound/IpRangeRules.h"
#include "driver/tdi/tables/ObjectTable.h"

namespace zoclient {

namespace {

// Under the lock.
bool receive_accepted(DriverGlobals* globals, ObjectTableEntry* entry) {
    if (globals->g_got_control == 0 || entry == nullptr ||
        is_exception(globals, entry->local_shown.address, entry->remote_shown.address))
        return true;
    if (entry->direction_ == PROTOCOL_DIRECTION_OUTGOING)
        return entry->decision == DECISION_ACCEPT;
    // A connection the driver saw neither go out nor come in was never asked about.
    if (entry->direction_ != PROTOCOL_DIRECTION_INCOMING)
        return true;
    if (entry->checked_decision_ != 0)
        return entry->decision == DECISION_ACCEPT;
    const bool accepted = apply_ip_range_rules(entry, entry->remote_shown.address);
    // The outcome now stands in the decision, so the list is no longer needed. The flag set next
    // matters: judging again without the list would accept any peer.
    free_entry_rules(entry);
    entry->checked_decision_ = 1;
    return accepted;
}

} // namespace

kshim::NTSTATUS tdi_receive(IrpHandling& handling) {
    DriverGlobals* globals = handling.globals;
    acquire_global_lock(globals);
    // Lookup and judgement share one hold of the lock, so the entry cannot change in between.
    const bool accepted = receive_accepted(globals, ot_find_fileobj(globals, handling.stack->FileObject));
    release_global_lock(globals);
    // An error set earlier is kept rather than replaced.
    if (!accepted && handling.status_ == 0)
        handling.status_ = STATUS_INVALID_CONNECTION;
    return handling.status_;
}

} // namespace zoclient
