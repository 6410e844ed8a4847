#pragma once

// A transport request as the socket layer above the filter builds it: one stack location of its
// own, whose completion routine ends the request, and the next one, an internal device control on
// the file object, for the driver on top of the file's stack.

#include "driver/kshim/io/FileObject.h"
#include "driver/kshim/io/IoStackLocation.h"
#include "driver/kshim/io/Irp.h"

namespace kshim {

// None when the pool has none. The caller fills the minor function and parameters of the next
// location and passes it with IoCallDriver(IoGetRelatedDeviceObject(file), irp).
Irp* buildClientRequest(FileObject* file, PIO_COMPLETION_ROUTINE completion, void* context);
// Frees the request with its descriptor chain: in its completion routine, or when it was never sent.
void freeClientRequest(Irp* irp);

} // namespace kshim
