/*
 * Decides whether an indicated datagram goes on to the client and under which source address.
 * Exempt sockets pass first, then come the tunnel mappings, the exceptions and last the entry's
 * rules. A mapping match ends the check, so the rules are not applied to a tunnel's datagram.
 */
#include "driver/tdi/inbound/InternalReceiveDatagram.h"

#include "driver/tdi/address/IpTransportAddress.h"
#include "driver/tdi/control/ExceptionRanges.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/inbound/EventHandlerSlots.h"
#include "driver/tdi/inbound/IncomingUdpMappings.h"
#include "driver/tdi/inbound/IpRangeRules.h"

namespace zoclient {

bool internal_receive_datagram(EventHandlerSlot* slot, kshim::LONG sourceAddressLength, void* sourceAddress,
                               void** addressToPass, bool* copied) {
    DriverGlobals* globals = slot->globals;
    *addressToPass = sourceAddress;
    *copied = false;
    ObjectTableEntry* entry = slot_entry(globals, slot);
    // g_got_control holds the controller's process id, or 0 when there is none; the controller's
    // own sockets pass unjudged.
    if (globals->g_got_control == 0 || entry == nullptr ||
        (entry->ipproto != PROTOCOL_UDP && entry->ipproto != PROTOCOL_RAW_IP) ||
        entry->process_id == globals->g_got_control)
        return true;
    EndpointPair source;
    if (!read_ip_transport_address(sourceAddress, sourceAddressLength, &source))
        return false;
    if (const AddressMapping* mapping = find_incoming_udp_mapping(globals, source)) {
        // The transport's buffer stays untouched. Without a copy the datagram is refused, as
        // passing it on would show the client the tunnel's socket as the sender.
        void* copy = copy_ip_transport_address(sourceAddress, sourceAddressLength, original_sender(*mapping));
        if (copy == nullptr)
            return false;
        *addressToPass = copy;
        *copied = true;
        return true;
    }
    if (is_exception(globals, source.address, LOOPBACK_ADDRESS))
        return true;
    if (entry->valid_ip_list_ == nullptr)
        return true;
    return apply_ip_range_rules(entry, source.address);
}

} // namespace zoclient
