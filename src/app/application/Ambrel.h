#pragma once

#include "app/api/DesktopApplication.h"
#include "app/application/IdleMarker.h"
#include "app/application/MainDialog.h"
#include "app/application/SingleInstance.h"
#include "app/startup/ElevationIdentity.h"
#include "app/startup/Link.h"
#include "app/update/StartupUpdateCheck.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AlertRouting;
class ApplicationStartupActions;
class DesktopDialogsFactory;
class AmbrelSettings;
class SimpleTray;
class LayerWindowMessages;
struct StartupCommandLine;
namespace platform {
class EventWaker;
}
namespace platform::ui {
class WindowSystem;
}

// The application object: the start-up sequence of the desktop program (InitInstance), the
// marker that its loop runs (OnIdle), the shut-down (ExitInstance), and the services the session
// controller asks of the application. Made on the GUI thread with the window system the program
// chose.
class Ambrel : public DesktopApplication {
public:
    // What the main dialog's shut-down bounds add up to: the login windows' cancels, the session
    // worker and the loader listener.
    static constexpr int kShutDownBoundMs = 23000;

    // What start-up uses of the world around it; tests replace parts.
    struct Services {
        // The hidden main dialog; by default the program's own, tests give theirs.
        std::function<std::unique_ptr<MainDialog>(Ambrel& app, const MainDialog::Options& options)>
            makeMainDialog;
        // Hands a link to the instance already running; 0 or an Ezo code. Ends its waits at once
        // when cancel is signalled (the program is asked to end).
        std::function<int(const Link& link, const platform::EventWaker& cancel)> sendLinkToRunningInstance;
        std::function<ElevationIdentity()> elevationIdentity = currentElevationIdentity;
        // Starts the program elevated with the arguments; false with the system's error.
        std::function<bool(const std::string& program, const std::vector<std::string>& arguments,
                           uint32_t& error, std::string& errorText)>
            runElevated;
        // The service and update checks; true ends the program for its update.
        std::function<bool(platform::ui::WindowSystem& system, const StartupUpdateCheck::Request& request)>
            checkForUpdates;
    };

    // arguments[0] is the program's path.
    Ambrel(platform::ui::WindowSystem& system, std::vector<std::string> arguments);
    Ambrel(platform::ui::WindowSystem& system, std::vector<std::string> arguments, Services services);
    ~Ambrel() override;

    // The start-up sequence: false ends the program (with exitCode()); true runs the loop.
    bool InitInstance();
    // The loop runs: makes the idle marker once. Gives whether more idle time is wanted.
    bool OnIdle(long count);
    // Closing mode, then the main dialog's shut-down within its bounds; gives the process's exit
    // code. What a thread that outlived its bound may still use (the logger, the TLS settings)
    // stays: the process ends right after.
    int ExitInstance();
    // InitInstance, the loop, ExitInstance.
    int run();
    int exitCode() const { return code; }

    // The end of the desktop session or an interrupt, from any thread: the loop ends, every
    // dialog, also one open now, answers cancel, and a hand-over of a second copy stops waiting.
    void endSession();
    // The main dialog has closed: the single-instance hold goes (sessions then decline logins).
    void releaseInstance();

    void getAccessPoints(std::list<std::string>& out);
    MainDialog* mainDialog() { return mainWindow.get(); }

    // DesktopApplication
    WindowHandle getMainWindowHandle() override;
    void onAlert(const Ezo& error) override;
    void tellStayingForHandedOverLinks() override;
    void tellGoingOnWith(const std::string& host, uint16_t port, const std::string& conf) override;
    bool isClosing() override { return !instanceHeld.load(); }
    bool adminLogonUser() override { return isAdmin; }
    bool runningElevated() override { return elevated; }
    bool dumpConfig() override { return dumpConfiguration; }
    const uint8_t* executableDigest() override { return digest; }
    std::string productName() override;
    std::string fileVersion() override;
    WindowMessages& windows() override;
    NotificationIcon& tray() override;
    DesktopDialogs& dialogs() override;
    SyncSettings& settings() override;

private:
    bool checksAndLogging();
    bool elevation(bool launcher, bool noElevate);
    void loadCatalogue();
    bool handOverLinks(const StartupCommandLine& line);
    bool createMainDialog(const StartupCommandLine& line);
    void loadLinks(const StartupCommandLine& line);
    bool autoConnectEnabled();
    std::string ownProgram() const;
    // "no link of the command line loaded" with the last alert, at most once.
    void tellNoneLoaded();
    // The same in a window, on a display, when that alert was not shown.
    void showNoneLoaded();
    bool hasDisplay();

    platform::ui::WindowSystem& system;
    std::vector<std::string> arguments;
    Services services;
    std::unique_ptr<LayerWindowMessages> messageQueues;
    std::unique_ptr<SimpleTray> trayIcon;
    std::unique_ptr<DesktopDialogsFactory> dialogFactory;
    std::unique_ptr<AmbrelSettings> settingsStore;
    std::unique_ptr<ApplicationStartupActions> actions;
    std::unique_ptr<AlertRouting> routing;
    std::unique_ptr<MainDialog> mainWindow;
    SingleInstance instance;
    IdleMarker idle;
    std::string runtimeFolder;
    std::unique_ptr<platform::EventWaker> handOverCancel;

    // Read by the session controller's threads without a lock: only ever goes from true to false.
    std::atomic<bool> instanceHeld{false};
    // The main dialog's window for any thread; 0 before it exists and from the shut-down on.
    std::atomic<WindowHandle> mainHandle{0};
    bool isAdmin = false;
    bool elevated = false;
    bool lowIntegrity = false;
    bool launcher = false;
    bool externalBorrow = false;
    bool dumpConfiguration = false;
    std::string integrityText;
    // Which arguments the logger took, so that the second pass says nothing of them.
    std::vector<bool> loggerTook;
    uint8_t digest[16] = {};
    int code = 0;
    // The last alert's text as a terminal line, said when no link of the command line loaded (a
    // refused connection is only logged); alerts come from loading threads too.
    std::mutex alertLock;
    std::string lastAlert;
    bool lastAlertShown = false;
    bool noneLoadedTold = false;
};
