/*
 * Keeps doubly linked lists whose holders are allocated apart from the objects they carry. New
 * holders join at the tail with a higher sequence number, so a walk from the front meets the
 * numbers in ascending order and get_object can stop early. Nothing here takes a lock, so callers
 * must keep others off the list. Removing or deleting a holder leaves its object alone.
 */
#include "driver/tdi/lists/ObjectList.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/tdi/core/DriverConstants.h"

#include <new>

namespace zoclient {

using namespace kshim;

NTSTATUS create_list(ObjectList** list) {
    void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(ObjectList), DRIVER_POOL_TAG);
    *list = block == nullptr ? nullptr : new (block) ObjectList();
    return block == nullptr ? STATUS_INSUFFICIENT_RESOURCES : STATUS_SUCCESS;
}

// Frees only the list block; holders still linked would be leaked.
void free_list(ObjectList* list) {
    ExFreePoolWithTag(list, DRIVER_POOL_TAG);
}

// Also takes a holder made elsewhere, as the pending list does. The holder must not be on a list
// already, because its links are overwritten.
void add_holder(ObjectList* list, ObjectHolder* holder) {
    holder->sequence = ++list->last_sequence;
    holder->next = nullptr;
    holder->previous = list->last;
    if (list->last != nullptr)
        list->last->next = holder;
    else
        list->first_ = holder;
    list->last = holder;
    ++list->count;
}

NTSTATUS add_object(ObjectList* list, void* object, ListObjectType type) {
    void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(ObjectHolder), DRIVER_POOL_TAG);
    if (block == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* holder = new (block) ObjectHolder();
    holder->object_ = object;
    holder->list_type_ = type;
    // Raised here and again in add_holder: keys along a list ascend with gaps.
    holder->sequence = ++list->last_sequence;
    // On a new list the first object therefore gets number 2 and the next 4, while a holder passed
    // straight to add_holder moves the count by one.
    add_holder(list, holder);
    return STATUS_SUCCESS;
}

ObjectHolder* get_first_object(ObjectList* list) {
    return list->first_;
}

ObjectHolder* get_next_object(ObjectList* list, ObjectHolder** holder) {
    *holder = *holder == nullptr ? list->first_ : (*holder)->next;
    // At the end this is null and so is *holder; calling again would start over from the first
    // holder.
    return *holder;
}

ObjectHolder* get_previous_object(ObjectList* list, ObjectHolder** holder) {
    *holder = *holder == nullptr ? list->last : (*holder)->previous;
    return *holder;
}

ObjectHolder* get_object(ObjectList* list, uint64_t key, bool* found) {
    *found = false;
    // With numbers 2, 4 and 6, key 4 is found exactly, key 3 gives the holder numbered 4 with
    // *found false, and key 7 gives null. A walk can thus go on from a key whose holder has gone.
    for (ObjectHolder* holder = list->first_; holder != nullptr; holder = holder->next) {
        if (holder->sequence >= key) {
            *found = holder->sequence == key;
            return holder;
        }
    }
    return nullptr;
}

ObjectHolder* find_holder_of(ObjectList* list, const void* object) {
    for (ObjectHolder* holder = list->first_; holder != nullptr; holder = holder->next)
        if (holder->object_ == object)
            return holder;
    return nullptr;
}

void remove_holder(ObjectList* list, ObjectHolder* holder) {
    if (holder->previous != nullptr)
        holder->previous->next = holder->next;
    else
        list->first_ = holder->next;
    if (holder->next != nullptr)
        holder->next->previous = holder->previous;
    else
        list->last = holder->previous;
    // The holder keeps its number, and last_sequence is not lowered, so the list does not hand out
    // the same number twice.
    holder->previous = holder->next = nullptr;
    --list->count;
}

void delete_holder(ObjectList* list, ObjectHolder* holder) {
    remove_holder(list, holder);
    // Only for holders from the pool under DRIVER_POOL_TAG. A caller walking the list must fetch
    // the next holder before this one is freed.
    holder->~ObjectHolder();
    ExFreePoolWithTag(holder, DRIVER_POOL_TAG);
}

} // namespace zoclient
