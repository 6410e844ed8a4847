#pragma once

// The address query an address object's create prepares: once the transport has made the object,
// it is asked for the address it bound, which becomes the entry's local end-point.

#include "driver/kshim/io/Device.h"
#include "driver/kshim/io/FileObject.h"
#include "driver/kshim/io/Irp.h"

namespace zoclient {

struct DriverGlobals;

// None when the pool has none.
kshim::Irp* prebuild_address_query(DriverGlobals* globals, kshim::Device* lower);
// Sends it for the new object; without pool for the answer it is only freed.
void send_address_query(kshim::Irp* query, kshim::FileObject* fileObject);
// The create failed: frees the query and takes the entry back, since no cleanup will come.
void drop_address_query(kshim::Irp* query, kshim::FileObject* fileObject);

} // namespace zoclient
