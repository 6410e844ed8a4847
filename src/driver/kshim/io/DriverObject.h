#pragma once

// A loaded driver: its dispatch table (one routine per major function, 0 to 27), its unload
// routine, its devices and the extensions it asked the I/O manager for.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/IoStackLocation.h"

#include <string>

namespace kshim {

class DriverObject;
using PDRIVER_DISPATCH = NTSTATUS (*)(Device* device, Irp* irp);
using PDRIVER_UNLOAD = void (*)(DriverObject* driver);
using PDRIVER_INITIALIZE = NTSTATUS (*)(DriverObject* driver, const char* registryPath);

class DriverObject {
public:
    // Every major function completes with STATUS_INVALID_DEVICE_REQUEST until the driver sets it.
    explicit DriverObject(std::string name);
    ~DriverObject();
    DriverObject(const DriverObject&) = delete;
    DriverObject& operator=(const DriverObject&) = delete;

    Device* DeviceObject = nullptr; // the first of the driver's devices
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
    PDRIVER_UNLOAD DriverUnload = nullptr;
    std::string DriverName;

    void* extensionClientId = nullptr;
    void* extension = nullptr;

    // Guarded by the object namespace's lock.
    int openHandles = 0; // on any of the driver's devices
    bool unloadPending = false;
};

NTSTATUS IoAllocateDriverObjectExtension(DriverObject* driver, void* clientId, ULONG size, void** extension);
void* IoGetDriverObjectExtension(DriverObject* driver, void* clientId);

// The loader's part: runs the entry routine; a failing entry, or an unload, that leaves a device
// behind is a halt, since the device would outlive its code.
NTSTATUS loadDriver(PDRIVER_INITIALIZE entry, const char* name, DriverObject** driver);
// As the system does, an unload asked while a handle on one of the driver's devices is open waits
// for the last close, which runs it; opens are refused meanwhile. Otherwise a request on that
// handle would reach a device the unload deleted. True when the driver is gone on return.
bool unloadDriver(DriverObject* driver);
// Runs a waiting unload: the driver's routine, then the driver object goes.
void completeUnload(DriverObject* driver);

} // namespace kshim
