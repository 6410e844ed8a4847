#pragma once

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/Device.h"
#include "driver/kshim/io/DriverObject.h"
#include "driver/kshim/io/FileObject.h"

namespace kshim {

// name nullptr makes an unnamed device. An exclusive device can be open only once at a time.
NTSTATUS IoCreateDevice(DriverObject* driver, ULONG extensionSize, const char* name, ULONG deviceType,
                        ULONG characteristics, bool exclusive, Device** device);
// A device that still has a device attached above it, or is still attached, is a halt.
void IoDeleteDevice(Device* device);
NTSTATUS IoCreateSymbolicLink(const char* link, const char* deviceName);
NTSTATUS IoDeleteSymbolicLink(const char* link);

// Attaches `source` above the topmost device of the stack named `targetName`; *attachedTo is the
// device it now sits on, where its requests go next.
NTSTATUS IoAttachDevice(Device* source, const char* targetName, Device** attachedTo);
Device* IoAttachDeviceToDeviceStack(Device* source, Device* target);
// Detaches whatever device is attached above `target`.
void IoDetachDevice(Device* target);
Device* IoGetAttachedDevice(Device* device);
// The device a request on this file object goes to first: the top of its device's stack.
Device* IoGetRelatedDeviceObject(FileObject* file);

} // namespace kshim
