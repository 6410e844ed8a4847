#pragma once

// The build's ordered lists: holders in a doubly linked chain, each with a kind and a sequence
// number that only grows along its list (request ids, enumeration keys).

#include "driver/kshim/base/KernelTypes.h"

#include <cstdint>

namespace zoclient::wfp {

enum HolderKind : uint32_t {
    HOLDER_REQUEST = 1,
    HOLDER_CLEANER = 2,
    HOLDER_FLOW = 3,
    HOLDER_INJECT_SEND = 5,
    HOLDER_INJECT_RECEIVE = 6,
    HOLDER_INTERFACE = 7,
};

struct Holder {
    Holder* previous = nullptr;
    Holder* next = nullptr;
    void* object = nullptr;
    HolderKind kind = HOLDER_REQUEST;
    uint64_t sequence = 0;
};

struct FlowList {
    Holder* first = nullptr;
    Holder* last = nullptr;
    uint32_t count = 0;
    uint64_t last_sequence = 0;
};

kshim::NTSTATUS create_flow_list(FlowList** list);
// The list must be empty.
void free_flow_list(FlowList* list);
// Appends a holder (new sequence number), already allocated.
void append_holder(FlowList* list, Holder* holder);
// Allocates a holder for the object and appends it; nullptr when the pool has none.
Holder* append_object(FlowList* list, void* object, HolderKind kind);
void unlink_holder(FlowList* list, Holder* holder);
// Unlinks and frees the holder (not its object).
void delete_holder(FlowList* list, Holder* holder);

} // namespace zoclient::wfp
