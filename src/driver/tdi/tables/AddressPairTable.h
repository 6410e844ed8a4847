#pragma once

// Finds a connection endpoint from what the transport passes to event handlers: the address
// object and the connection context.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/FileObject.h"

namespace zoclient {

struct DriverGlobals;

struct AddressPairEntry {
    AddressPairEntry* next = nullptr;
    kshim::FileObject* address_object = nullptr;
    kshim::CONNECTION_CONTEXT context = nullptr;
    kshim::FileObject* endpoint = nullptr;
};

kshim::NTSTATUS pt_create_table(DriverGlobals* globals);
kshim::NTSTATUS pt_add(DriverGlobals* globals, kshim::FileObject* addressObject,
                       kshim::CONNECTION_CONTEXT context, kshim::FileObject* endpoint);
kshim::NTSTATUS pt_remove(DriverGlobals* globals, kshim::FileObject* addressObject,
                          kshim::CONNECTION_CONTEXT context);
kshim::FileObject* pt_find_endpoint(DriverGlobals* globals, kshim::FileObject* addressObject,
                                    kshim::CONNECTION_CONTEXT context);
void pt_free(DriverGlobals* globals);

} // namespace zoclient
