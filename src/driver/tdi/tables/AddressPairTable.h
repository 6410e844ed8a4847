#pragma once

// Finds a connection endpoint from what the transport passes to event handlers: the address
// object and the connection context.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/FileObject.h"
#include "driver/tdi/tables/AddressPairEntry.h"

namespace zoclient {

struct DriverGlobals;

kshim::NTSTATUS pt_create_table(DriverGlobals* globals);
kshim::NTSTATUS pt_add(DriverGlobals* globals, kshim::FileObject* addressObject,
                       kshim::CONNECTION_CONTEXT context, kshim::FileObject* endpoint);
kshim::NTSTATUS pt_remove(DriverGlobals* globals, kshim::FileObject* addressObject,
                          kshim::CONNECTION_CONTEXT context);
kshim::FileObject* pt_find_endpoint(DriverGlobals* globals, kshim::FileObject* addressObject,
                                    kshim::CONNECTION_CONTEXT context);
void pt_free(DriverGlobals* globals);

} // namespace zoclient
