/*
 * Keeps two lists of address mappings in the driver globals, one for incoming UDP and one from
 * local to original addresses. Additions store a pool copy of the caller's mapping, and removals
 * free that copy along with its list holder. Each public call takes the global lock for its whole
 * search and change, since a holder that was found is good only while the list cannot change. The
 * lists differ in what counts as the same entry, which is passed to the search as a match
 * function.
 */
#include "driver/tdi/control/AddressMappings.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/lists/ObjectList.h"

#include <new>

namespace zoclient {

using namespace kshim;

namespace {

// Only the low 16 bits of the given port take part in the comparison.
bool same_endpoint(const EndpointAddress& stored, const EndpointAddress& given) {
    return stored.matches(given.address, static_cast<uint16_t>(given.port));
}

using MappingMatch = bool (*)(const AddressMapping& stored, const AddressMapping& given);

// Under the lock.
ObjectHolder* find_mapping(ObjectList* list, const AddressMapping& given, MappingMatch match) {
    // Starting from null begins at the head of the list; each step then moves on from the last
    // holder, and the first match wins.
    ObjectHolder* holder = nullptr;
    while (get_next_object(list, &holder) != nullptr)
        if (match(*static_cast<AddressMapping*>(holder->object_), given))
            return holder;
    return nullptr;
}

bool same_key(const AddressMapping& stored, const AddressMapping& given) {
    return same_endpoint(stored.key, given.key);
}

// The key alone is not enough here, because this list may hold several mappings with the same key
// and different peers.
bool same_key_and_peer(const AddressMapping& stored, const AddressMapping& given) {
    return same_endpoint(stored.key, given.key) && same_endpoint(stored.originalPeer, given.originalPeer);
}

// Under the lock.
NTSTATUS append_copy(ObjectList* list, const AddressMapping& mapping, ListObjectType type) {
    void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(AddressMapping), DRIVER_POOL_TAG);
    if (block == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The block is later freed without a destructor call, so AddressMapping must not gain members
    // that need one.
    auto* copy = new (block) AddressMapping(mapping);
    const NTSTATUS added = add_object(list, copy, type);
    if (!NT_SUCCESS(added))
        ExFreePoolWithTag(copy, DRIVER_POOL_TAG);
    return added;
}

void remove_mapping(DriverGlobals* globals, ObjectList* list, const AddressMapping& given,
                    MappingMatch match) {
    acquire_global_lock(globals);
    if (ObjectHolder* holder = find_mapping(list, given, match)) {
        // The object is reached through the holder, so it is freed before the holder is deleted.
        // When nothing matches, the removal does nothing.
        ExFreePoolWithTag(holder->object_, DRIVER_POOL_TAG);
        delete_holder(list, holder);
    }
    release_global_lock(globals);
}

} // namespace

NTSTATUS add_incoming_udp_mapping(DriverGlobals* globals, const AddressMapping& mapping) {
    acquire_global_lock(globals);
    NTSTATUS status = STATUS_SUCCESS;
    // Without control nothing is stored, yet the call still returns STATUS_SUCCESS, so success
    // does not prove that a mapping exists. With control, a known key has its mapping overwritten
    // in place, which keeps one entry per key.
    if (globals->g_got_control != 0) {
        if (ObjectHolder* holder = find_mapping(globals->incoming_udp_map_list, mapping, same_key))
            *static_cast<AddressMapping*>(holder->object_) = mapping;
        else
            status =
                append_copy(globals->incoming_udp_map_list, mapping, LIST_OBJECT_TYPE_INCOMING_UDP_ADDR_PAIR);
    }
    release_global_lock(globals);
    return status;
}

void remove_incoming_udp_mapping(DriverGlobals* globals, const EndpointAddress& key) {
    AddressMapping given;
    // Only the key is filled in, which is enough because same_key looks at nothing else.
    given.key = key;
    remove_mapping(globals, globals->incoming_udp_map_list, given, same_key);
}

NTSTATUS add_local_to_org_mapping(DriverGlobals* globals, const AddressMapping& mapping) {
    acquire_global_lock(globals);
    NTSTATUS status = STATUS_SUCCESS;
    // Appends without searching, so adding the same mapping twice leaves two entries, and each
    // removal takes out one.
    if (globals->g_got_control != 0)
        status = append_copy(globals->local_to_org_list, mapping, LIST_OBJECT_TYPE_LOCAL_TO_ORG_ADDR);
    release_global_lock(globals);
    return status;
}

void remove_local_to_org_mapping(DriverGlobals* globals, const AddressMapping& mapping) {
    remove_mapping(globals, globals->local_to_org_list, mapping, same_key_and_peer);
}

} // namespace zoclient
