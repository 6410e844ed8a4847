/*
 * Names the thread, then runs the controller's main work, logging an exception instead of passing
 * it on.
 */
#include "sysint/driver/DriverControllerThread.h"

#include "sysint/driver/SystemDriverController.h"

void DriverControllerThread::run() {
    setName("DriverController");
    try {
        controller.run();
    } catch (...) {
        logEscapedException("Thread");
    }
}
