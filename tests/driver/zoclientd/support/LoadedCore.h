#pragma once

// The driver's core loaded in the test's process over the daemon's own transports (those served
// before it loads), unloaded after everything that opened its devices has closed them.

#include "driver/kshim/io/DriverObject.h"

namespace drivertest {

struct LoadedCore {
    LoadedCore();
    ~LoadedCore();
    LoadedCore(const LoadedCore&) = delete;
    LoadedCore& operator=(const LoadedCore&) = delete;

    kshim::DriverObject* driver = nullptr;
    kshim::NTSTATUS status = 0;
};

} // namespace drivertest
