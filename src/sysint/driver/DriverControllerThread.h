#pragma once

#include "base/threads/Thread.h"

class SystemDriverController;

// The thread "DriverController": fetches and answers the connections the driver holds.
class DriverControllerThread : public Thread {
public:
    explicit DriverControllerThread(SystemDriverController& controller) : controller(controller) {}
    void run() override;

private:
    SystemDriverController& controller;
};
