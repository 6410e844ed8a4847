#include "driver/tdi/core/GlobalObjects.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/tdi/control/ExceptionRanges.h"
#include "driver/tdi/control/InactivityTimer.h"
#include "driver/tdi/core/DriverAssert.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/lists/ObjectList.h"
#include "driver/tdi/pending/Cleaner.h"
#include "driver/tdi/pending/PendingIrpObject.h"
#include "driver/tdi/tables/AddressPairTable.h"
#include "driver/tdi/tables/ObjectTable.h"
#include "driver/tdi/tables/ObjectTableFree.h"

namespace zoclient {

using namespace kshim;

namespace {

ObjectList** connection_and_mapping_lists(DriverGlobals* globals, int index) {
    ObjectList** lists[] = {&globals->incoming_tcp_list, &globals->outgoing_tcp_list,
                            &globals->incoming_udp_list, &globals->outgoing_udp_list,
                            &globals->local_to_org_list, &globals->incoming_udp_map_list};
    return index < 6 ? lists[index] : nullptr;
}

// Frees the list and its holders; `owned` objects (mappings, spare requests) with them.
void free_list_and_holders(DriverGlobals* globals, ObjectList** list) {
    if (*list == nullptr)
        return;
    while (ObjectHolder* holder = get_first_object(*list)) {
        if (holder->list_type_ == LIST_OBJECT_TYPE_OT_ENTRY) {
            // Entries are the table's; only their membership goes.
        } else if (holder->list_type_ == LIST_OBJECT_TYPE_PIO) {
            destroyPendingIrpObject(static_cast<PendingIrpObject*>(holder->object_));
        } else if (holder->list_type_ == LIST_OBJECT_TYPE_CLEANER_OBJECT) {
            remove_holder(*list, holder);
            continue;
        } else {
            ExFreePoolWithTag(holder->object_, DRIVER_POOL_TAG);
        }
        delete_holder(*list, holder);
    }
    DASSERT(globals, (*list)->first_ == NULL);
    free_list(*list);
    *list = nullptr;
}

} // namespace

NTSTATUS init_global_objects(DriverGlobals* globals) {
    if (!NT_SUCCESS(ot_create_table(globals)) || !NT_SUCCESS(pt_create_table(globals)) ||
        !NT_SUCCESS(create_list(&globals->pending_list)) || !NT_SUCCESS(create_list(&globals->spare_list)) ||
        !NT_SUCCESS(create_cleaner(globals)) || !NT_SUCCESS(create_inactivity_timer(globals)))
        return STATUS_INSUFFICIENT_RESOURCES;
    for (int index = 0; ObjectList** list = connection_and_mapping_lists(globals, index); ++index)
        if (!NT_SUCCESS(create_list(list)))
            return STATUS_INSUFFICIENT_RESOURCES;
    return STATUS_SUCCESS;
}

void free_global_objects(DriverGlobals* globals) {
    if (globals->cleaner_holder != nullptr) {
        acquire_global_lock(globals);
        stop_cleaner(globals);
        release_global_lock(globals);
    }
    if (globals->pending_list != nullptr)
        DASSERT(globals, globals->pending_list->first_ == NULL);
    free_cleaner(globals);
    free_inactivity_timer(globals);
    ot_free(globals);
    acquire_global_lock(globals);
    free_exceptions(globals);
    free_list_and_holders(globals, &globals->pending_list);
    free_list_and_holders(globals, &globals->spare_list);
    for (int index = 0; ObjectList** list = connection_and_mapping_lists(globals, index); ++index)
        free_list_and_holders(globals, list);
    release_global_lock(globals);
}

} // namespace zoclient
