/*
 * Names the thread, then runs the controller's holdWhileLoading, logging an exception instead of
 * passing it on.
 */
#include "sysint/driver/DeviceHoldThread.h"

#include "sysint/driver/SystemDriverController.h"

void DeviceHoldThread::run() {
    setName("DriverDeviceHold");
    try {
        controller.holdWhileLoading();
    } catch (...) {
        logEscapedException("Thread");
    }
}
