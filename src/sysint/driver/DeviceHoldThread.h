#pragma once

#include "base/threads/Thread.h"

class SystemDriverController;

// The thread "DriverDeviceHold": while a load holds the control device open without having
// activated the driver yet (it waits for its address), it asks the driver's status now and then,
// so that the driver does not take the load for an idle holder and hand the device to another.
class DeviceHoldThread : public Thread {
public:
    explicit DeviceHoldThread(SystemDriverController& controller) : controller(controller) {}
    void run() override;

private:
    SystemDriverController& controller;
};
