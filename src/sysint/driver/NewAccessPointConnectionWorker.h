#pragma once

#include "base/threads/Thread.h"

class SystemDriverController;

// The thread "AccessPointConnectionWorker": asks the tunnels, without the controller's lock, to
// open the channels of held TCP connections. Its queue and stop flag live in the controller, under
// the lock of the work queue.
class NewAccessPointConnectionWorker : public Thread {
public:
    explicit NewAccessPointConnectionWorker(SystemDriverController& controller) : controller(controller) {}
    void run() override;

private:
    SystemDriverController& controller;
};
