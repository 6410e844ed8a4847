#pragma once

// A device whose every request a test answers with a function, on a driver of its own; for
// playing the driver above or below the one under test.

#include "driver/kshim/io/DeviceFunctions.h"
#include "driver/kshim/io/DriverObject.h"

#include <functional>
#include <memory>

namespace kshim::test {

using DeviceHandler = std::function<NTSTATUS(Device* device, Irp* irp)>;

class ScriptedDevice {
public:
    explicit ScriptedDevice(DeviceHandler handler, const char* name = nullptr, bool exclusive = false);
    ~ScriptedDevice();
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    // Attaches above the named stack; the device requests go to next.
    Device* attachAbove(const char* name);

    Device* device = nullptr;
    Device* lower = nullptr;

private:
    std::unique_ptr<DriverObject> driver;
    std::unique_ptr<DeviceHandler> handler;
};

// Completes the request with `status` and `information` bytes.
NTSTATUS completeRequest(Irp* irp, NTSTATUS status, ULONG_PTR information = 0);

} // namespace kshim::test
