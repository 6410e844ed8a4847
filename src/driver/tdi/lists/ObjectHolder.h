#pragma once

// One place on one of the driver's lists, with the object it carries and its sequence number.

#include <cstdint>

namespace zoclient {

enum ListObjectType : uint32_t {
    LIST_OBJECT_TYPE_PIO = 1,
    LIST_OBJECT_TYPE_CLEANER_OBJECT = 2,
    LIST_OBJECT_TYPE_LOCAL_TO_ORG_ADDR = 3,
    LIST_OBJECT_TYPE_OT_ENTRY = 4,
    LIST_OBJECT_TYPE_INCOMING_UDP_ADDR_PAIR = 5,
};

struct ObjectHolder {
    ObjectHolder* previous = nullptr;
    ObjectHolder* next = nullptr;
    void* object_ = nullptr;
    ListObjectType list_type_ = LIST_OBJECT_TYPE_PIO;
    uint64_t sequence = 0;
};

} // namespace zoclient
