/*
 * Ends control and brings the driver back to deciding by itself. The controller's event reference
 * and process id go first, then the connections' decisions, the mappings and the exceptions. Held
 * requests come last, because resuming them means giving up the lock between one and the next. The
 * controller can ask for this by request, and the inactivity timer does it when requests stop
 * coming.
 */
#include "driver/tdi/control/InactivateDriver.h"

#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/tdi/control/ExceptionRanges.h"
#include "driver/tdi/control/InactivityTimer.h"
#include "driver/tdi/core/DriverAssert.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/lists/ObjectList.h"
#include "driver/tdi/pending/Cleaner.h"
#include "driver/tdi/pending/PendingIrpObject.h"
#include "driver/tdi/tables/ObjectTableEntry.h"
#include "driver/tdi/tables/PoolCopies.h"

namespace zoclient {

using namespace kshim;

namespace {

void reset_connection_decisions(ObjectList* list) {
    ObjectHolder* holder = nullptr;
    while (get_next_object(list, &holder) != nullptr) {
        auto* entry = static_cast<ObjectTableEntry*>(holder->object_);
        entry->checked_decision_ = 0;
        const bool rewritten = entry->remote_wire.address != entry->remote_shown.address ||
                               entry->remote_wire.port != entry->remote_shown.port;
        entry->decision = rewritten ? DECISION_REJECT : DECISION_ACCEPT;
        free_rule_copy(&entry->valid_ip_list_, &entry->valid_ip_list_size_);
    }
}

// Taking the first holder anew each time avoids stepping on from one just deleted. The mapping is
// freed before its holder, because the pointer to it is read from the holder.
void free_mappings(ObjectList* list) {
    while (ObjectHolder* holder = get_first_object(list)) {
        ExFreePoolWithTag(holder->object_, DRIVER_POOL_TAG);
        delete_holder(list, holder);
    }
}

// Under the lock; each continuation runs without it.
void release_held_requests(DriverGlobals* globals) {
    stop_cleaner(globals);
    // The list is read from its head on each turn, as it may have changed while the lock was
    // released for a continuation.
    while (ObjectHolder* holder = get_first_object(globals->pending_list)) {
        // Once off the list, the request can no longer be found by set_policy, so its fields and
        // its continuation are left to this loop.
        remove_holder(globals->pending_list, holder);
        if (holder->list_type_ != LIST_OBJECT_TYPE_PIO) {
            DASSERT(globals, (holder->list_type_ == LIST_OBJECT_TYPE_PIO));
            continue;
        }
        auto* pio = static_cast<PendingIrpObject*>(holder->object_);
        // The rewrites decide between reject and accept, so they are tested before being cleared
        // below.
        if (pio->has_remote_rewrite() || pio->has_local_rewrite()) {
            // Only a connection can be rejected after being rewritten.
            DASSERT(globals, (pio->protocol_ == PROTOCOL_TCP));
            pio->decision = DECISION_REJECT;
        } else {
            pio->decision = DECISION_ACCEPT;
        }
        pio->remote_rewrite_address = 0;
        pio->remote_rewrite_port = 0;
        pio->local_rewrite_address = 0;
        pio->local_rewrite_port = 0;
        free_rule_copy(&pio->valid_ip_list_, &pio->valid_ip_list_size_);
        release_global_lock(globals);
        // The continuation is handed the holder; neither it nor the request is touched here
        // afterwards.
        pio->continuation(globals, holder);
        acquire_global_lock(globals);
    }
}

} // namespace

void inactivate_driver(DriverGlobals* globals) {
    acquire_global_lock(globals);
    if (globals->controller_event != nullptr) {
        // Gives back the reference that activate took on the event.
        ObDereferenceObject(globals->controller_event);
        globals->controller_event = nullptr;
    }
    // With the id at zero, set_policy ignores answers and get_policy_info reports an uncontrolled
    // driver, even while the lock is released below.
    globals->g_got_control = 0;
    for (ObjectList* list : {globals->incoming_tcp_list, globals->outgoing_tcp_list,
                             globals->incoming_udp_list, globals->outgoing_udp_list})
        reset_connection_decisions(list);
    free_mappings(globals->local_to_org_list);
    free_mappings(globals->incoming_udp_map_list);
    free_exceptions(globals);
    release_held_requests(globals);
    stop_inactivity_timer(globals);
    release_global_lock(globals);
}

} // namespace zoclient
