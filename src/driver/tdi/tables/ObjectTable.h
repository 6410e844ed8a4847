#pragma once

// The file-object table: one entry per transport object, hashed by the object's address.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/tdi/tables/ObjectTableEntry.h"

namespace zoclient {

struct DriverGlobals;
struct ObjectList;

constexpr kshim::NTSTATUS STATUS_INVALID_PARAMETER_1 = static_cast<kshim::NTSTATUS>(0xC00000EF);
constexpr kshim::NTSTATUS STATUS_INVALID_PARAMETER_2 = static_cast<kshim::NTSTATUS>(0xC00000F0);

uint32_t file_object_bucket(const void* fileObject);

kshim::NTSTATUS ot_create_table(DriverGlobals* globals);
// An entry the file object already has (its address was reused) is first released: its address
// object dereferenced, its list memberships and address pair dropped, its rules freed.
kshim::NTSTATUS ot_add_fileobj(DriverGlobals* globals, kshim::Device* device, kshim::FileObject* fileObject,
                               uint8_t type, uint8_t protocol, kshim::CONNECTION_CONTEXT context,
                               kshim::HANDLE processId);
ObjectTableEntry* ot_find_fileobj(DriverGlobals* globals, const kshim::FileObject* fileObject);
kshim::NTSTATUS ot_remove_fileobj(DriverGlobals* globals, kshim::FileObject* fileObject);
// Under the lock: the file object's entry, if it has one, off every list and removed.
void ot_forget_fileobj(DriverGlobals* globals, kshim::FileObject* fileObject);
void delete_ot_entry(ObjectTableEntry* entry);
// The entry's rule list, replaced by a copy of `rules` (none when count is 0).
kshim::NTSTATUS set_entry_rules(ObjectTableEntry* entry, const void* rules, uint32_t count,
                                uint32_t ruleSize);
void free_entry_rules(ObjectTableEntry* entry);
// Under the lock: appends the entry to the connection list of its bit unless the bit says it is
// there already.
kshim::NTSTATUS link_entry_to_list(ObjectList* list, ObjectTableEntry* entry, uint16_t bit);
// Unlinks the entry from every connection list its bits name.
void unlink_entry_from_lists(DriverGlobals* globals, ObjectTableEntry* entry);

} // namespace zoclient
