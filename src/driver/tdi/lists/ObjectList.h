#pragma once

// The driver's ordered lists. Each holder carries a sequence number that only grows along its
// list; the numbers also serve as the keys a controller walks the connection lists with.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/tdi/lists/ObjectHolder.h"

#include <cstdint>

namespace zoclient {

struct ObjectList {
    ObjectHolder* first_ = nullptr;
    ObjectHolder* last = nullptr;
    uint32_t count = 0;
    uint64_t last_sequence = 0;
};

kshim::NTSTATUS create_list(ObjectList** list);
// The list must be empty.
void free_list(ObjectList* list);
void add_holder(ObjectList* list, ObjectHolder* holder);
kshim::NTSTATUS add_object(ObjectList* list, void* object, ListObjectType type);
ObjectHolder* get_first_object(ObjectList* list);
// A null start gives the first (or, walking back, the last) holder.
ObjectHolder* get_next_object(ObjectList* list, ObjectHolder** holder);
ObjectHolder* get_previous_object(ObjectList* list, ObjectHolder** holder);
// The first holder whose sequence number is at least key; *found tells whether it is equal.
ObjectHolder* get_object(ObjectList* list, uint64_t key, bool* found);
// The holder carrying this object, or none.
ObjectHolder* find_holder_of(ObjectList* list, const void* object);
void remove_holder(ObjectList* list, ObjectHolder* holder);
void delete_holder(ObjectList* list, ObjectHolder* holder);

} // namespace zoclient
