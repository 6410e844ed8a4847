/*
 * Keeps an entry's membership of the outgoing lists and its rule copy up to date, skipping work
 * when nothing would change.
 */
#include "driver/tdi/outbound/ConnectionLists.h"

#include "driver/common/IPRangeRule.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/lists/ObjectList.h"
#include "driver/tdi/tables/ObjectTable.h"

#include <algorithm>

namespace zoclient {

using namespace kshim;

NTSTATUS add_to_outgoing_list(DriverGlobals* globals, ObjectTableEntry* entry) {
    // Any protocol other than TCP is filed under UDP.
    const bool tcp = entry->ipproto == PROTOCOL_TCP;
    const uint16_t bit = tcp ? OTE_ADDED_TO_OUTGOING_TCP_LIST : OTE_ADDED_TO_OUTGOING_UDP_LIST;
    if ((entry->exists_in_list_ & bit) != 0)
        return STATUS_SUCCESS;
    // The bit is set only once the holder is linked, so a failed attempt can be repeated later.
    const NTSTATUS added = add_object(tcp ? globals->outgoing_tcp_list : globals->outgoing_udp_list, entry,
                                      LIST_OBJECT_TYPE_OT_ENTRY);
    if (NT_SUCCESS(added))
        entry->exists_in_list_ |= bit;
    return added;
}

NTSTATUS replace_entry_rules(ObjectTableEntry* entry, const IPRangeRule* rules, uint32_t count) {
    const auto* held = static_cast<const IPRangeRule*>(entry->valid_ip_list_);
    // The comparison is by position, so the same rules in another order count as a change. With
    // count 0 neither array is read.
    if (entry->valid_ip_list_size_ == count && (count == 0 || std::equal(rules, rules + count, held)))
        return STATUS_SUCCESS;
    return set_entry_rules(entry, rules, count, sizeof(IPRangeRule));
}

} // namespace zoclient
