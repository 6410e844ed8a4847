#pragma once

#include "base/threads/Thread.h"

class SystemDriverController;

// The thread "AccessPointConnectionWorker": asks the tunnels, without the controller's lock, to
// open the channels of held TCP connections. Its stop flag lives in the controller, under its lock.
class NewAccessPointConnectionWorker : public Thread {
public:
    explicit NewAccessPointConnectionWorker(SystemDriverController& controller) : controller(controller) {}
    void run() override;

private:
    SystemDriverController& controller;
};
