#pragma once

// The transport interface's request builders: each fills the next stack location of a request
// for the transport below, with a completion routine invoked on every outcome.

#include "driver/kshim/io/Irp.h"
#include "driver/kshim/tdi/TdiRequests.h"

namespace kshim {

void TdiBuildSend(Irp* irp, Device* device, FileObject* file, PIO_COMPLETION_ROUTINE routine, void* context,
                  MDL* mdl, ULONG flags, ULONG length);
void TdiBuildQueryInformation(Irp* irp, Device* device, FileObject* file, PIO_COMPLETION_ROUTINE routine,
                              void* context, LONG queryType, MDL* mdl);
void TdiBuildSetEventHandler(Irp* irp, Device* device, FileObject* file, PIO_COMPLETION_ROUTINE routine,
                             void* context, LONG eventType, void* handler, void* eventContext);
// Devices below a filter may turn a device control into a transport request; this shim's
// transports take only internal requests.
NTSTATUS TdiMapUserRequest(Device* device, Irp* irp, IoStackLocation* location);

} // namespace kshim
