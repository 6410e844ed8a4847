/*
 * Recognises datagrams that come from a tunnel's socket by scanning the mapping list for their
 * source, and gives the peer to show instead.
 */
#include "driver/tdi/inbound/IncomingUdpMappings.h"

#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/lists/ObjectList.h"

namespace zoclient {

const AddressMapping* find_incoming_udp_mapping(DriverGlobals* globals, EndpointPair source) {
    ObjectHolder* holder = nullptr;
    // The first match wins, so list order decides between a wildcard and an exact key.
    while (get_next_object(globals->incoming_udp_map_list, &holder) != nullptr) {
        const auto* mapping = static_cast<const AddressMapping*>(holder->object_);
        if ((mapping->key.address == 0 || mapping->key.address == source.address) &&
            static_cast<uint16_t>(mapping->key.port) == source.port)
            return mapping;
    }
    return nullptr;
}

EndpointPair original_sender(const AddressMapping& mapping) {
    return {mapping.originalPeer.address, static_cast<uint16_t>(mapping.originalPeer.port)};
}

} // namespace zoclient
