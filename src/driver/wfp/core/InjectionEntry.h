#pragma once

// One absorbed packet waiting to be re-injected, with what its rewrite needs.

#include "driver/common/RedirectHeader.h"
#include "driver/kshim/base/KernelTypes.h"

#include <cstdint>

namespace kshim {
class NetBufferList;
}

namespace zoclient::wfp {

struct FlowRecord;

enum InjectionKind : uint8_t { INJECT_CONNECT = 1, INJECT_SEND = 2, INJECT_RECEIVE = 3, INJECT_ACCEPT = 4 };

struct InjectionEntry {
    kshim::NetBufferList* packet = nullptr; // referenced
    uint64_t metadata = 0;
    uint32_t compartment_id = 0;
    FlowRecord* record = nullptr;
    InjectionKind kind = INJECT_SEND;
    bool first_packet = false;
    uint32_t ip_header_size = 20;
    uint32_t transport_header_size = 0;
    uint32_t headroom = 0;
    uint32_t ack_adjustment = 0;
    uint32_t sequence_adjustment = 0;
    uint32_t local_address = 0;
    uint32_t remote_address = 0;
    uint16_t local_port = 0;
    uint16_t remote_port = 0;
    // Decided under the lock when the entry is taken off the queue.
    uint32_t new_source_address = 0;
    uint16_t new_source_port = 0;
    uint32_t new_destination_address = 0;
    uint16_t new_destination_port = 0;
    uint32_t interface_index = 0;
    uint32_t sub_interface_index = 0;
    bool has_header = false;
    uint8_t header[RedirectHeader::SIZE] = {};
};

// Frees the entry and drops its packet reference.
void free_injection_entry(InjectionEntry* entry);

} // namespace zoclient::wfp
