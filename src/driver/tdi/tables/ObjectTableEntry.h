#pragma once

// The record of one transport object of an application: an address object or a connection
// endpoint, with the endpoints it is shown and uses, its list memberships and its decision.

#include "driver/kshim/io/Device.h"
#include "driver/kshim/io/FileObject.h"
#include "driver/kshim/tdi/TdiEvents.h"
#include "driver/tdi/tables/EventHandlerSlot.h"

#include <cstdint>

namespace zoclient {

enum : uint8_t { FILEOBJ_LOCALADDR = 1, FILEOBJ_ENDPOINT = 2 };

// exists_in_list_ bits.
enum : uint16_t {
    OTE_ADDED_TO_INCOMING_TCP_LIST = 1,
    OTE_ADDED_TO_OUTGOING_TCP_LIST = 2,
    OTE_ADDED_TO_INCOMING_UDP_LIST = 4,
    OTE_ADDED_TO_OUTGOING_UDP_LIST = 8,
};

// An IPv4 address and port, host order.
struct EndpointPair {
    uint32_t address = 0;
    uint16_t port = 0;
};

struct ObjectTableEntry {
    ObjectTableEntry* next = nullptr;
    kshim::Device* device = nullptr;
    kshim::FileObject* file_object = nullptr;
    kshim::FileObject* address_object = nullptr; // referenced
    uint8_t type = 0;
    uint8_t ipproto = 0;
    uint8_t direction_ = 0;
    EventHandlerSlot event_slots[kshim::TDI_EVENT_TYPE_COUNT];
    EndpointPair local_shown;
    EndpointPair local_wire;
    EndpointPair remote_shown;
    EndpointPair remote_wire;
    kshim::CONNECTION_CONTEXT connection_context = nullptr;
    uint16_t exists_in_list_ = 0;
    uint8_t decision = 0;
    // A pool copy of the controller's IPRangeRule entries.
    uint32_t valid_ip_list_size_ = 0;
    void* valid_ip_list_ = nullptr;
    uint8_t checked_decision_ = 0;
    kshim::HANDLE process_id = 0;
};

} // namespace zoclient
