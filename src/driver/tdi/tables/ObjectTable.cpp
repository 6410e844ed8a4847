/*
 * Keeps a record for each registered transport file object, hashed by its address, and controls
 * what the record owns. An entry may be on several connection lists, hold a reference to an
 * address object, have an address pair and own a copy of the controller's rules, so these have to
 * be given up before it is reset or freed. The bits in exists_in_list_ mirror the list memberships
 * and drive the unlinking. No lock is taken here.
 */
#include "driver/tdi/tables/ObjectTable.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/tdi/core/DriverAssert.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/lists/ObjectList.h"
#include "driver/tdi/tables/AddressPairTable.h"
#include "driver/tdi/tables/PoolCopies.h"

#include <cstring>
#include <new>

namespace zoclient {

using namespace kshim;

namespace {

// Gives the link that points to the entry, or the null link at the chain's end, so that removal
// can unlink through it.
ObjectTableEntry** find_entry_link(DriverGlobals* globals, const FileObject* fileObject) {
    ObjectTableEntry** link = &globals->file_object_table[file_object_bucket(fileObject)];
    while (*link != nullptr && (*link)->file_object != fileObject)
        link = &(*link)->next;
    return link;
}

void fill_entry(DriverGlobals* globals, ObjectTableEntry* entry, Device* device, FileObject* fileObject,
                uint8_t type, uint8_t protocol, CONNECTION_CONTEXT context, HANDLE processId) {
    // The reset would clear the chain link and cut off the entries behind this one, so the link is
    // carried across it.
    ObjectTableEntry* const next = entry->next;
    *entry = ObjectTableEntry();
    entry->next = next;
    // The transport passes a slot back as context, so every slot must lead to the driver and its
    // address object by itself.
    for (EventHandlerSlot& slot : entry->event_slots) {
        slot.globals = globals;
        slot.owner = fileObject;
    }
    entry->device = device;
    entry->file_object = fileObject;
    entry->type = type;
    entry->ipproto = protocol;
    entry->connection_context = context;
    entry->process_id = processId;
}

} // namespace

// Drops the low five bits of the address, so 0x1220 and 0x1234 both give 145 before the reduction
// and share a bucket.
uint32_t file_object_bucket(const void* fileObject) {
    return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(fileObject) >> 5) % TABLE_BUCKET_COUNT);
}

NTSTATUS ot_create_table(DriverGlobals* globals) {
    globals->file_object_table = static_cast<ObjectTableEntry**>(allocate_bucket_table());
    return globals->file_object_table == nullptr ? STATUS_INSUFFICIENT_RESOURCES : STATUS_SUCCESS;
}

NTSTATUS link_entry_to_list(ObjectList* list, ObjectTableEntry* entry, uint16_t bit) {
    if (entry->exists_in_list_ & bit)
        return STATUS_SUCCESS;
    const NTSTATUS added = add_object(list, entry, LIST_OBJECT_TYPE_OT_ENTRY);
    // The bit is set after a successful add, so a failed one leaves the entry unmarked and can be
    // tried again.
    if (NT_SUCCESS(added))
        entry->exists_in_list_ |= bit;
    return added;
}

void unlink_entry_from_lists(DriverGlobals* globals, ObjectTableEntry* entry) {
    struct Membership {
        uint16_t bit;
        ObjectList* list;
    };
    // Pairs each bit with its list; a new connection list needs a line here, or its holders would
    // outlive the entry.
    const Membership memberships[] = {{OTE_ADDED_TO_INCOMING_TCP_LIST, globals->incoming_tcp_list},
                                      {OTE_ADDED_TO_OUTGOING_TCP_LIST, globals->outgoing_tcp_list},
                                      {OTE_ADDED_TO_INCOMING_UDP_LIST, globals->incoming_udp_list},
                                      {OTE_ADDED_TO_OUTGOING_UDP_LIST, globals->outgoing_udp_list}};
    for (const Membership& membership : memberships) {
        if ((entry->exists_in_list_ & membership.bit) == 0)
            continue;
        ObjectHolder* holder = find_holder_of(membership.list, entry);
        DASSERT(globals, holder != NULL);
        if (holder != nullptr)
            delete_holder(membership.list, holder);
        // Clears this one bit: with bits 1 and 8 set the value is 9, and dropping 1 leaves 8.
        entry->exists_in_list_ &= static_cast<uint16_t>(~membership.bit);
    }
}

NTSTATUS ot_add_fileobj(DriverGlobals* globals, Device* device, FileObject* fileObject, uint8_t type,
                        uint8_t protocol, CONNECTION_CONTEXT context, HANDLE processId) {
    if (fileObject == nullptr)
        return STATUS_INVALID_PARAMETER_2;
    ObjectTableEntry** link = find_entry_link(globals, fileObject);
    if (*link != nullptr) {
        // A reused file object: what the old entry held goes before the reset, or it leaks.
        ObjectTableEntry* entry = *link;
        // Goes first because the reset clears the bits that tell which lists hold the entry.
        unlink_entry_from_lists(globals, entry);
        if (entry->address_object != nullptr) {
            // Only endpoints have an address pair. Its key is the old address object and context,
            // so it is removed before the reference is dropped and the fields are reset.
            if (entry->type == FILEOBJ_ENDPOINT)
                pt_remove(globals, entry->address_object, entry->connection_context);
            ObDereferenceObject(entry->address_object);
        }
        free_entry_rules(entry);
        fill_entry(globals, entry, device, fileObject, type, protocol, context, processId);
        return STATUS_SUCCESS;
    }
    void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(ObjectTableEntry), DRIVER_POOL_TAG);
    if (block == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* entry = new (block) ObjectTableEntry();
    fill_entry(globals, entry, device, fileObject, type, protocol, context, processId);
    ObjectTableEntry** head = &globals->file_object_table[file_object_bucket(fileObject)];
    entry->next = *head;
    *head = entry;
    return STATUS_SUCCESS;
}

// Returns the live entry, not a copy, so the pointer is good until the entry is removed.
ObjectTableEntry* ot_find_fileobj(DriverGlobals* globals, const FileObject* fileObject) {
    return *find_entry_link(globals, fileObject);
}

NTSTATUS ot_remove_fileobj(DriverGlobals* globals, FileObject* fileObject) {
    if (fileObject == nullptr)
        return STATUS_INVALID_PARAMETER_1;
    ObjectTableEntry** link = find_entry_link(globals, fileObject);
    if (*link == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    ObjectTableEntry* entry = *link;
    *link = entry->next;
    // The entry must be off the connection lists by now, as their holders would keep pointing to
    // the freed block.
    DASSERT(globals, entry->exists_in_list_ == 0);
    delete_ot_entry(entry);
    return STATUS_SUCCESS;
}

void ot_forget_fileobj(DriverGlobals* globals, FileObject* fileObject) {
    if (ObjectTableEntry* entry = ot_find_fileobj(globals, fileObject)) {
        // Must come before the removal, which expects an entry without memberships.
        unlink_entry_from_lists(globals, entry);
        ot_remove_fileobj(globals, fileObject);
    }
}

void free_entry_rules(ObjectTableEntry* entry) {
    free_rule_copy(&entry->valid_ip_list_, &entry->valid_ip_list_size_);
}

NTSTATUS set_entry_rules(ObjectTableEntry* entry, const void* rules, uint32_t count, uint32_t ruleSize) {
    // The old rules go even if the allocation below fails, leaving the entry without rules. For
    // the same reason `rules` must not point to the entry's own copy.
    free_entry_rules(entry);
    if (count == 0 || rules == nullptr)
        return STATUS_SUCCESS;
    // Multiplied in 64 bits: 0x10000000 rules of 16 bytes need 0x100000000 bytes, which would
    // become 0 in 32 bits.
    const uint64_t bytes = static_cast<uint64_t>(count) * ruleSize;
    void* copy = ExAllocatePoolWithTag(NonPagedPool, bytes, DRIVER_POOL_TAG);
    if (copy == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(copy, rules, bytes);
    entry->valid_ip_list_ = copy;
    // Counts rules, not bytes.
    entry->valid_ip_list_size_ = count;
    return STATUS_SUCCESS;
}

// Frees the rule copy and the entry itself; unlinking it from the table and the lists is up to the
// caller.
void delete_ot_entry(ObjectTableEntry* entry) {
    free_entry_rules(entry);
    entry->~ObjectTableEntry();
    ExFreePoolWithTag(entry, DRIVER_POOL_TAG);
}

} // namespace zoclient
