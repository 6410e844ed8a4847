#pragma once

#include "launcher/api/CZARLauncherActiveXApp.h"
#include "launcher/control/LauncherMessageBox.h"
#include "launcher/control/LauncherRun.h"
#include "launcher/control/ProgramSource.h"
#include "launcher/control/ZARLauncherCtrl.h"

#include <memory>

class DesktopDialogs;

// The launcher's application object (the system's CZARLauncherActiveXApp) for one check. The
// session controller makes it, calls InitInstance, the control's setters and runClient, and ends
// with ExitInstance. Fewer than 200 may be initialised at once in a process. ExitInstance undoes
// only what InitInstance made, so it is safe after a refused InitInstance, twice, or without one.
class ZARLauncherApp : public CZARLauncherActiveXApp {
public:
    static constexpr int kInstanceLimit = 200;

    // dialogs shows the boxes (null: they are only logged); source prepares the program.
    ZARLauncherApp(DesktopDialogs* dialogs, ProgramSource source, const LauncherRun::Options& options = {});
    ~ZARLauncherApp() override;
    ZARLauncherApp(const ZARLauncherApp&) = delete;
    ZARLauncherApp& operator=(const ZARLauncherApp&) = delete;

    bool InitInstance() override;
    void ExitInstance() override;
    CZARLauncherActiveXCtrl& getControl() override { return control; }

    ZARLauncherCtrl& getLauncherControl() { return control; }
    // The run InitInstance made, null without one.
    LauncherRun* getRun() { return run.get(); }
    // Initialised launchers of the process.
    static int instances();

private:
    LauncherMessageBox box;
    ProgramSource source;
    LauncherRun::Options options;
    ZARLauncherCtrl control;
    bool counted = false;
    std::unique_ptr<LauncherRun> run;
};
