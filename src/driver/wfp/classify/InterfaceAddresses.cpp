/*
 * Remembers which interface and sub-interface each local address was last seen on. Registration
 * updates the entry in place or appends a new one, and lookups copy the indexes out. The list in
 * globals->interfaces must exist before either is called.
 */
#include "driver/wfp/classify/InterfaceAddresses.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/wfp/core/WfpConstants.h"
#include "driver/wfp/core/WfpGlobals.h"

#include <new>

namespace zoclient::wfp {

using namespace kshim;

namespace {

// A linear search by exact address. Registration goes through it first, which keeps one entry per
// address.
InterfaceAddress* lookup_interface(WfpGlobals* globals, uint32_t address) {
    for (Holder* holder = globals->interfaces->first; holder != nullptr; holder = holder->next) {
        auto* entry = static_cast<InterfaceAddress*>(holder->object);
        if (entry->address == address)
            return entry;
    }
    return nullptr;
}

} // namespace

NTSTATUS register_interface_address(WfpGlobals* globals, uint32_t address, uint32_t interfaceIndex,
                                    uint32_t subInterfaceIndex) {
    InterfaceAddress* entry = lookup_interface(globals, address);
    if (entry == nullptr) {
        void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(InterfaceAddress), WFP_POOL_TAG);
        if (block == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        entry = new (block) InterfaceAddress();
        entry->address = address;
        // The list did not take the entry, so the block is still owned here and would leak if it
        // were not freed.
        if (append_object(globals->interfaces, entry, HOLDER_INTERFACE) == nullptr) {
            ExFreePoolWithTag(block, WFP_POOL_TAG);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    // Reached by new and existing entries alike, so an address that moves from interface 3 to 7
    // ends up with 7 and no second entry.
    entry->interface_index = interfaceIndex;
    entry->sub_interface_index = subInterfaceIndex;
    return STATUS_SUCCESS;
}

bool find_interface_address(WfpGlobals* globals, uint32_t address, uint32_t* interfaceIndex,
                            uint32_t* subInterfaceIndex) {
    const InterfaceAddress* entry = lookup_interface(globals, address);
    // Leaves both outputs untouched on a miss, so callers must check the result before reading
    // them.
    if (entry == nullptr)
        return false;
    *interfaceIndex = entry->interface_index;
    *subInterfaceIndex = entry->sub_interface_index;
    return true;
}

} // namespace zoclient::wfp
