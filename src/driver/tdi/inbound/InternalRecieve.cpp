/*
 * Judges indicated TCP data by connection. The slot leads to the address object's entry, and that
 * object together with the connection context leads to the connection's entry, which holds the
 * peer and the decision.
 */
#include "driver/tdi/inbound/InternalRecieve.h"

#include "driver/tdi/control/ExceptionRanges.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/inbound/EventHandlerSlots.h"
#include "driver/tdi/inbound/IpRangeRules.h"
#include "driver/tdi/tables/AddressPairTable.h"
#include "driver/tdi/tables/ObjectTable.h"

namespace zoclient {

bool internal_recieve(EventHandlerSlot* slot, kshim::CONNECTION_CONTEXT connectionContext) {
    DriverGlobals* globals = slot->globals;
    const ObjectTableEntry* address = slot_entry(globals, slot);
    if (globals->g_got_control == 0 || address == nullptr || address->ipproto != PROTOCOL_TCP ||
        address->process_id == globals->g_got_control)
        return true;
    // The indication names its connection only by context, so the pair table has to supply the
    // endpoint's file object.
    kshim::FileObject* endpointObject = pt_find_endpoint(globals, slot->owner, connectionContext);
    ObjectTableEntry* endpoint =
        endpointObject == nullptr ? nullptr : ot_find_fileobj(globals, endpointObject);
    if (endpoint == nullptr)
        return true;
    if (is_exception(globals, endpoint->local_shown.address, endpoint->remote_shown.address))
        return true;
    // Here the decision must already be an accept; any other value refuses the segment.
    if (address->direction_ != PROTOCOL_DIRECTION_INCOMING)
        return endpoint->decision == DECISION_ACCEPT;
    // The rules run for the first segment only, and later ones reuse the stored decision. The
    // posted receive path tests the same flag.
    if (endpoint->checked_decision_ == 0) {
        endpoint->checked_decision_ = 1;
        return apply_ip_range_rules(endpoint, endpoint->remote_shown.address);
    }
    return endpoint->decision == DECISION_ACCEPT;
}

} // namespace zoclient
