/*
 * Maps an address object and a connection context to the connection's endpoint, in a hash table
 * with chained buckets. Adding, removing and finding share one search, which yields the link that
 * points to an entry, so that an entry can be unlinked without a second walk. The table holds
 * plain pointers and takes no references on the file objects. No lock is taken here, and the table
 * must be created before it is searched.
 */
#include "driver/tdi/tables/AddressPairTable.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/tables/PoolCopies.h"

#include <new>

namespace zoclient {

using namespace kshim;

namespace {

// Mixes both keys and drops the low five bits: object 0x1000 with context 0x40 gives 0x1040,
// shifted to 130, then reduced to the bucket count. Different pairs may share a bucket, so the
// search compares both fields.
uint32_t pair_bucket(const FileObject* addressObject, CONNECTION_CONTEXT context) {
    const uintptr_t key = reinterpret_cast<uintptr_t>(addressObject) ^ reinterpret_cast<uintptr_t>(context);
    return static_cast<uint32_t>((key >> 5) % TABLE_BUCKET_COUNT);
}

// On a miss the result is the null link that ends the chain, so callers test *link, not link.
AddressPairEntry** find_pair_link(DriverGlobals* globals, FileObject* addressObject,
                                  CONNECTION_CONTEXT context) {
    AddressPairEntry** link = &globals->address_pair_table[pair_bucket(addressObject, context)];
    while (*link != nullptr && !((*link)->address_object == addressObject && (*link)->context == context))
        link = &(*link)->next;
    return link;
}

} // namespace

NTSTATUS pt_create_table(DriverGlobals* globals) {
    globals->address_pair_table = static_cast<AddressPairEntry**>(allocate_bucket_table());
    return globals->address_pair_table == nullptr ? STATUS_INSUFFICIENT_RESOURCES : STATUS_SUCCESS;
}

NTSTATUS pt_add(DriverGlobals* globals, FileObject* addressObject, CONNECTION_CONTEXT context,
                FileObject* endpoint) {
    AddressPairEntry** link = find_pair_link(globals, addressObject, context);
    // A known pair gets the new endpoint in place, which keeps one entry per pair.
    if (*link != nullptr) {
        (*link)->endpoint = endpoint;
        return STATUS_SUCCESS;
    }
    void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(AddressPairEntry), DRIVER_POOL_TAG);
    if (block == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* entry = new (block) AddressPairEntry();
    entry->address_object = addressObject;
    entry->context = context;
    entry->endpoint = endpoint;
    AddressPairEntry** head = &globals->address_pair_table[pair_bucket(addressObject, context)];
    // The old head is saved in the entry before the bucket points to it, or the rest of the chain
    // would be lost.
    entry->next = *head;
    *head = entry;
    return STATUS_SUCCESS;
}

NTSTATUS pt_remove(DriverGlobals* globals, FileObject* addressObject, CONNECTION_CONTEXT context) {
    AddressPairEntry** link = find_pair_link(globals, addressObject, context);
    if (*link == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    AddressPairEntry* entry = *link;
    *link = entry->next;
    ExFreePoolWithTag(entry, DRIVER_POOL_TAG);
    return STATUS_SUCCESS;
}

FileObject* pt_find_endpoint(DriverGlobals* globals, FileObject* addressObject, CONNECTION_CONTEXT context) {
    AddressPairEntry* entry = *find_pair_link(globals, addressObject, context);
    return entry == nullptr ? nullptr : entry->endpoint;
}

void pt_free(DriverGlobals* globals) {
    // Lets the call be repeated, or made after the table could not be created.
    if (globals->address_pair_table == nullptr)
        return;
    for (uint32_t bucket = 0; bucket < TABLE_BUCKET_COUNT; ++bucket) {
        while (AddressPairEntry* entry = globals->address_pair_table[bucket]) {
            // The bucket moves on to the next entry before this one is freed, because the link
            // lies inside the freed block.
            globals->address_pair_table[bucket] = entry->next;
            ExFreePoolWithTag(entry, DRIVER_POOL_TAG);
        }
    }
    ExFreePoolWithTag(globals->address_pair_table, DRIVER_POOL_TAG);
    globals->address_pair_table = nullptr;
}

} // namespace zoclient
