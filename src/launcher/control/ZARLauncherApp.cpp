/*
 * Gives one check its launcher run, as long as the process-wide count of initialised launchers
 * allows it. InitInstance() takes a place in the count, makes the run and hands it to the control;
 * ExitInstance() reverses this, and the destructor calls it in case nobody did.
 */
#include "launcher/control/ZARLauncherApp.h"

#include "base/log/Logger.h"

#include <atomic>

namespace {

std::atomic<int> instanceCount{0};

} // namespace

ZARLauncherApp::ZARLauncherApp(DesktopDialogs* dialogs, ProgramSource source,
                               const LauncherRun::Options& options)
    : box(dialogs), source(std::move(source)), options(options), control(box) {}

ZARLauncherApp::~ZARLauncherApp() {
    ExitInstance();
}

int ZARLauncherApp::instances() {
    return instanceCount.load();
}

bool ZARLauncherApp::InitInstance() {
    // A second call on one object neither counts again nor makes a second run.
    if (!counted) {
        counted = true;
        // A refused launcher stays counted until ExitInstance(). With 198 counted, the next makes
        // 199 and gets a run; the one after makes 200 and is refused.
        if (++instanceCount < kInstanceLimit)
            run = std::make_unique<LauncherRun>(box, source, options);
    }
    if (!run) {
        LOG_TRACE(
            "Probex client can't be launched. There are to many instances of the component already running.");
        return false;
    }
    control.setRun(run.get());
    return true;
}

void ZARLauncherApp::ExitInstance() {
    if (!counted)
        return;
    // The control lets go of the run before it is destroyed, so it is not left with a dangling
    // pointer.
    control.setRun(nullptr);
    if (run) {
        run->shutdownLauncher();
        run.reset();
    }
    counted = false;
    --instanceCount;
    LOG_TRACE("Probex Launcher done.");
}
