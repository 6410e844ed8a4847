/*
 * Loads the driver through kshim on construction, keeping the resulting status for the test, and
 * on destruction unloads it if a driver object was set.
 */
#include "driver/zoclientd/support/LoadedCore.h"

#include "driver/tdi/entry/DriverEntry.h"

namespace drivertest {

LoadedCore::LoadedCore() {
    status = kshim::loadDriver(zoclient::DriverEntry,
                               "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\zoclient", &driver);
}

LoadedCore::~LoadedCore() {
    if (driver != nullptr)
        kshim::unloadDriver(driver);
}

} // namespace drivertest
