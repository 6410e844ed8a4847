#pragma once

#include <functional>
#include <memory>

class CZARLauncherActiveXCtrl;

// The endpoint-check launcher's application object around one check.
class CZARLauncherActiveXApp {
public:
    virtual ~CZARLauncherActiveXApp() = default;

    // False when too many launchers run already.
    virtual bool InitInstance() = 0;
    // Stops the launcher: the program is told to shut down, its sockets closed, its thread ended.
    virtual void ExitInstance() = 0;
    virtual CZARLauncherActiveXCtrl& getControl() = 0;
};

using LauncherFactory = std::function<std::unique_ptr<CZARLauncherActiveXApp>()>;
