#pragma once

// What the loaded core says about its control: whether a controller holds it and which exception
// ranges it was given, read under the core's lock.

#include "driver/common/ExceptionRange.h"
#include "driver/kshim/io/DriverObject.h"

#include <vector>

namespace zoclientd {

struct CoreControlState {
    bool controlled = false;
    std::vector<ExceptionRange> exceptions;

    // Uncontrolled for a driver whose state is gone or not yet made.
    static CoreControlState read(kshim::DriverObject* driver);
    // Sets the controller's event, as the core does when it holds a request.
    static void wakeController(kshim::DriverObject* driver);
};

} // namespace zoclientd
