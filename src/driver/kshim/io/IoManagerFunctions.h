#pragma once

// The I/O manager's side, for the callers above the drivers (the socket layer's stand-ins, the
// controller's channel, the daemon): opening and closing a device by name, and building a
// device-control request whose completion hands the result back to a waiting caller.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/FileObject.h"
#include "driver/kshim/io/Irp.h"

namespace kshim {

constexpr ULONG METHOD_BUFFERED = 0;
constexpr ULONG METHOD_IN_DIRECT = 1;
constexpr ULONG METHOD_OUT_DIRECT = 2;
constexpr ULONG METHOD_NEITHER = 3;

// Sends a create with the extended attributes (copied into a system buffer) to the top of the
// named device's stack. An exclusive device already open gives STATUS_ACCESS_DENIED, a device
// whose driver waits to unload STATUS_NO_SUCH_DEVICE.
NTSTATUS openFile(const char* name, const void* extendedAttributes, ULONG extendedAttributesLength,
                  FileObject** file);
// Sends cleanup and close, then drops the caller's reference; the last close on the devices of a
// driver waiting to unload runs the unload.
void closeFile(FileObject* file);

// Buffered codes copy the input into a system buffer and the output back at completion; neither
// passes both buffers as they are; direct ones describe the output with a descriptor. The caller
// names the file object in the next location, calls the driver and, on STATUS_PENDING, waits for
// `event` (a heap event it holds a reference on). nullptr when the pool has none.
Irp* IoBuildDeviceIoControlRequest(ULONG code, Device* device, const void* input, ULONG inputLength,
                                   void* output, ULONG outputLength, bool internal, KEvent* event,
                                   IO_STATUS_BLOCK* ioStatus);
// Calls the driver and waits for completion; the status the request completed with.
NTSTATUS callDriverAndWait(Device* device, Irp* irp, KEvent* event, IO_STATUS_BLOCK* ioStatus);

// IoCompleteRequest's last step for a request the I/O manager built.
void finishIoManagerRequest(Irp* irp);

} // namespace kshim
