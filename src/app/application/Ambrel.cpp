/*
 * Brings the desktop program up, runs its message loop and takes it down again. run calls
 * InitInstance, which goes in order through logging, integrity and elevation, the command line,
 * the instance lock, the main window, the update check and the links. Several of these steps can
 * end the start, leaving the exit code in code, and ExitInstance then runs just as it does after
 * the loop. The services are replaceable functions, most of them filled from defaultServices where
 * the caller gave none. Alerts may come from other threads, so the last one is kept under
 * alertLock.
 */
#include "app/application/Ambrel.h"

#include "app/alerts/AlertRouting.h"
#include "app/api/AmbrelRegistry.h"
#include "app/application/AmbrelMainDialog.h"
#include "app/application/AmbrelVersion.h"
#include "app/application/ApplicationStartupActions.h"
#include "app/dialogs/DesktopDialogsFactory.h"
#include "app/dialogs/DlgAlert.h"
#include "app/main/SettingsNotices.h"
#include "app/settings/AmbrelSettings.h"
#include "app/settings/diagnostics/DiagnosticLogStore.h"
#include "app/startup/ConfirmLink.h"
#include "app/startup/ElevationDecision.h"
#include "app/startup/FirstPass.h"
#include "app/startup/HandOffText.h"
#include "app/startup/LogSetup.h"
#include "app/startup/SecondPass.h"
#include "app/startup/StartupCommandLine.h"
#include "app/startup/StartupStrings.h"
#include "app/tray/SimpleTray.h"
#include "app/update/DesktopUpdatePrompts.h"
#include "app/update/StartupUpdateCheck.h"
#include "app/windows/LayerWindowMessages.h"
#include "base/ezo/CEzoResourceLoader.h"
#include "base/ezo/Ezo.h"
#include "base/ezo/ResourceStrings.h"
#include "base/log/LogFile.h"
#include "base/log/Logger.h"
#include "base/system/CPriviledgeSeries.h"
#include "base/system/FileDigest.h"
#include "base/system/RegistryUtilities.h"
#include "platform/files/Paths.h"
#include "platform/net/EventWaker.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/system/DescriptorLimit.h"
#include "platform/system/OsInfo.h"
#include "platform/system/StringTable.h"
#include "platform/system/SystemError.h"
#include "platform/system/Text.h"
#include "platform/ui/Backend.h"
#include "platform/ui/UiConstants.h"
#include "platform/ui/WindowSystem.h"
#include "qrtp/tls/SSLSocketNative.h"
#include "session/drives/MapDriveChild.h"
#include "session/loader/LinkHandOff.h"
#include "session/loader/LoaderPortFile.h"
#include "sysint/crashdump/MiniDumper.h"
#include "sysint/update/PendingRelaunch.h"
#include "sysint/update/UpdateHelper.h"
#include "sysint/update/UpdateSettings.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

constexpr unsigned kLowIntegrityQuitText = 5010;
constexpr unsigned kLowIntegrityText = 5011;
constexpr int kShowNormal = 1;

// Gives the line for the log and sets low. When the query fails low is left as the caller had it,
// so the start is not stopped by a failed query itself. The limits belong to the upper level: a
// rid equal to kMediumIntegrity is already medium.
std::string integrity(bool& low) {
    uint32_t rid = 0xFFFF;
    std::u16string errors;
    if (!CPriviledgeSeries().GetProcessRunningIntegrity(getpid(), &rid, &errors))
        return "Failed to detect running instance integrity level. Details: " +
               platform::utf16ToAnsi(errors).value_or("");
    low = rid < platform::kMediumIntegrity;
    if (low)
        return "Low Integrity Process";
    return rid < platform::kHighIntegrity ? "Medium Integrity Process" : "High Integrity Process";
}

// Where the crash handler writes its lines: it cannot take the logger's lock.
std::string logFilePath() {
    // The module list belongs to the logger, so its mutex is held for the lookup. Without a file
    // module the result is an empty path.
    ScopedLock guard(Logger::getMutex());
    const auto* file = dynamic_cast<LogFile*>(Logger::getInstance()->getModule("file"));
    return file != nullptr ? file->getPath() : "";
}

// Runs work on a thread of its own while the GUI thread's loop goes on (its dialogs open from there
// too); false when the program was closing before it began. A quit meanwhile ends the loop, not the
// wait for the work.
bool offGuiThread(platform::ui::WindowSystem& system, const std::function<void()>& work) {
    // A caller on another thread can simply block, so the work runs in place. On the thread
    // started below, work must not throw: an exception that leaves a std::thread's function ends
    // the process.
    if (!system.isGuiThread()) {
        work();
        return true;
    }
    std::thread worker;
    // The worker is started from inside the modal loop, so the loop is already there when finish
    // is called to end it. If the callback is not run, worker stays unjoinable and the work has
    // not begun.
    const bool began = system.runModal([&worker, &work](std::function<void()> finish) {
        worker = std::thread([&work, finish] {
            work();
            finish();
        });
    });
    // The join keeps the references to work and to the caller's locals valid: runModal may come
    // back early on a quit while the worker still uses them.
    if (worker.joinable())
        worker.join();
    return began;
}

Ambrel::Services defaultServices(platform::ui::WindowSystem& system) {
    Ambrel::Services services;
    services.sendLinkToRunningInstance = [](const Link& link, const platform::EventWaker& cancel) {
        LinkHandOffSettings settings;
        try {
            settings.portFile = platform::Paths::privateTempFolder() + "/" + loader::kPortFileName;
        } catch (const std::runtime_error& error) {
            // The hand-off is still tried without a port file path; its result tells the caller
            // how it went.
            LOG_ERROR("No private runtime folder for the loader's port: %s", error.what());
        }
        settings.cancel = &cancel;
        bool toldWaiting = false;
        // Called by the hand-off when it has to wait. The flag ties the two terminal lines
        // together, so a link that loads without a wait prints neither.
        settings.waiting = [&link, &toldWaiting] {
            toldWaiting = true;
            std::fprintf(stderr, "ambrel: %s\n", handOffWaitingLine(link).c_str());
        };
        settings.openUrl = [](const std::string& url) {
            UpdateHelper::__ShellExecute(nullptr, "open", url.c_str(), nullptr, nullptr, kShowNormal);
        };
        const int result =
            ::sendLinkToRunningInstance(link.host.c_str(), link.port, link.conf.c_str(), settings);
        // The terminal heard it waiting; it hears the end of that wait too.
        if (result == 0 && toldWaiting)
            std::fprintf(stderr, "ambrel: %s\n", handOffLoadedLine(link).c_str());
        return result;
    };
    // pkexec is given the argument vector itself: joined into one text, an argument with a blank
    // would come back as two. The elevated copy is our child until it ends: pkexec refuses a caller
    // that is gone.
    services.runElevated = [&system](const std::string& program, const std::vector<std::string>& arguments,
                                     uint32_t& error, std::string& errorText) {
        int failure = ECANCELED; // the program was closing before it began
        // errno belongs to the thread that made the call, so it is read on the worker right after
        // RunElevated and carried back in failure. Reading it after offGuiThread returned could
        // give the GUI thread's value.
        offGuiThread(system,
                     [&] { failure = CPriviledgeSeries().RunElevated(program, arguments) ? 0 : errno; });
        if (failure == 0)
            return true;
        error = platform::windowsErrorFromErrno(failure);
        errorText = platform::windowsErrorMessage(error);
        return false;
    };
    // Its service start waits for pkexec.
    services.checkForUpdates = [](platform::ui::WindowSystem& system,
                                  const StartupUpdateCheck::Request& request) {
        // Stays false when the program was closing before the check began, so the caller does not
        // take that for an update.
        bool exitForUpdate = false;
        offGuiThread(system, [&] {
            DesktopUpdatePrompts prompts(system);
            exitForUpdate = StartupUpdateCheck::run(request, prompts);
        });
        return exitForUpdate;
    };
    return services;
}

// The settings document sends the loaded configurations' Access Points and the three components'
// log settings; received log settings are stored there.
// What a synchronisation changed reaches the open windows through the main window.
AmbrelSettings::Neighbours settingsNeighbours(Ambrel& app, platform::ui::WindowSystem& system) {
    // Static because the settings store is given only a pointer to it, which has to stay valid
    // after this function returns.
    static DiagnosticLogStore diagnosticLogs; // keeps nothing: every call reads the registry
    AmbrelSettings::Neighbours neighbours;
    // The application is looked at when the function is called, not here, so this can be set up
    // while the Ambrel object is still being constructed.
    neighbours.accessPoints = [&app](std::list<std::string>& out) { app.getAccessPoints(out); };
    neighbours.diagnostics = &diagnosticLogs;
    SettingsNotices::wire(neighbours, system, [&app] { return app.getMainWindowHandle(); });
    return neighbours;
}

} // namespace

Ambrel::Ambrel(platform::ui::WindowSystem& system, std::vector<std::string> arguments)
    : Ambrel(system, std::move(arguments), defaultServices(system)) {}

Ambrel::Ambrel(platform::ui::WindowSystem& system, std::vector<std::string> arguments, Services given)
    : system(system), arguments(std::move(arguments)), services(std::move(given)),
      messageQueues(std::make_unique<LayerWindowMessages>(system)),
      trayIcon(std::make_unique<SimpleTray>(system)),
      dialogFactory(std::make_unique<DesktopDialogsFactory>(system)),
      settingsStore(std::make_unique<AmbrelSettings>(settingsNeighbours(*this, system))),
      actions(std::make_unique<ApplicationStartupActions>(system, *this)),
      handOverCancel(std::make_unique<platform::EventWaker>()) {
    routing = std::make_unique<AlertRouting>(*trayIcon, AlertRouting::alertDialog(system));
    // Only empty entries are replaced, so a caller may give some services and keep the defaults
    // for the others. The main dialog has no entry in defaultServices and gets its default here.
    const Services fallback = defaultServices(system);
    if (!services.makeMainDialog)
        services.makeMainDialog = [](Ambrel& app, const MainDialog::Options& options) {
            return std::make_unique<AmbrelMainDialog>(app, app.system, *app.trayIcon, options,
                                                      [&app] { app.releaseInstance(); });
        };
    if (!services.sendLinkToRunningInstance)
        services.sendLinkToRunningInstance = fallback.sendLinkToRunningInstance;
    if (!services.runElevated)
        services.runElevated = fallback.runElevated;
    if (!services.checkForUpdates)
        services.checkForUpdates = fallback.checkForUpdates;
    // ownProgram falls back on arguments.front(), so the list must not be empty.
    if (this->arguments.empty())
        this->arguments.push_back("ambrel");
}

Ambrel::~Ambrel() = default;

// Returns true when the message loop is to run. False is not always a failure: it also ends a copy
// that handed over its links, served a drive request or made way for an elevated copy or an
// update.
bool Ambrel::InitInstance() {
    // One handler per process, installed first and kept for the life of the process.
    static MiniDumper crashDumps;
    // Done before logging is set up, so the number is kept and logged further down.
    const uint64_t descriptors = platform::raiseDescriptorLimit();
    if (!checksAndLogging())
        return false;
    LOG_INFO("Up to %llu open descriptors", static_cast<unsigned long long>(descriptors));
    const FirstPassSwitches switches = firstPass(arguments);
    launcher = switches.launcher;
    LOG_INFO("%s", integrityText.c_str());
    if (lowIntegrity) {
        actions->messageBox(
            FormatResourceString(switches.externalBorrow ? kLowIntegrityText : kLowIntegrityQuitText),
            FormatResourceString(kProductNameText), kMessageBoxOk);
        return false;
    }
    // Comes before the instance lock is taken, so the elevated copy does not find this one holding
    // it.
    if (elevation(switches.launcher, switches.noElevate))
        return false;
    // Start-up goes on without TLS; only the terminal hears of it.
    if (!SSLSocketNative::initialize())
        std::fprintf(stderr, "Error: the TLS library could not be initialised\n");
    try {
        computeFileMd5(ownProgram().c_str(), digest, true);
    } catch (const Ezo&) {
        // The digest stays zero.
    }
    loadCatalogue();

    const StartupCommandLine line =
        secondPass(arguments, UpdateSettings::IsAutoUpdateEnabled(), *actions, loggerTook);
    if (line.end) {
        code = line.exitCode;
        return false;
    }
    dumpConfiguration = line.dumpConfig;
    try {
        // The instance lock and the idle marker both live in this folder, so unlike in the link
        // hand-off a missing folder ends the start.
        runtimeFolder = platform::Paths::privateTempFolder();
    } catch (const std::runtime_error& error) {
        LOG_ERROR("No private runtime folder: %s", error.what());
        return false;
    }
    const bool alreadyRunning = !instance.acquire(runtimeFolder);
    // Set even when acquire failed, since an external borrow copy goes on beside the running one.
    // releaseInstance clears this flag, while the lock itself is held until ExitInstance.
    instanceHeld = true;
    if (line.postUpgrade2) {
        // A notice of success, not an error.
        DlgAlert updated(system, std::string("Client updated to latest version."), 0, false);
        updated.setIcon(platform::ui::icon::kInformation);
        updated.DoModal();
    }
    if (alreadyRunning && !line.externalBorrow)
        return handOverLinks(line);
    externalBorrow = line.externalBorrow;
    if (externalBorrow)
        LOG_INFO("Running in external borrow mode");
    if (!createMainDialog(line))
        return false;
    if (line.mapDrive || line.unmapDrive) {
        // The drive-mapping child serves its one request and ends without a message loop.
        MapDriveChild(NetworkDriveCalls{}, mainHandle.load())
            .run(MapDriveChild::Request{!line.mapDrive, line.eventName, line.mappingName});
        return false;
    }
    // A start that follows an upgrade skips the check, even when the command line asks for one.
    // The main window exists by now, but no connection or link has been started that an update
    // would cut off.
    if (services.checkForUpdates(system, {isAdmin, launcher, line.updateCheck && !line.postUpgrade2}))
        return false;
    mainWindow->startupActions();
    if (!switches.launcher && autoConnectEnabled())
        mainWindow->autoConnect();
    loadLinks(line);
    return true;
}

bool Ambrel::checksAndLogging() {
    const std::string description = platform::realSystemText();
    // Has to come before setUpLogging, which is given lowIntegrity. The crash handler's path
    // follows after it, because the file module is looked up in the logger.
    integrityText = integrity(lowIntegrity);
    loggerTook = setUpLogging(arguments, lowIntegrity, *actions).taken;
    MiniDumper::setLogFile(logFilePath());
    int fullDump = 0;
    // A result of 0 means the value was read, so a missing or unreadable value leaves full dumps
    // as they are.
    if (readRegistryDword(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, AmbrelRegistry::kEnableFullDump,
                          &fullDump) == 0 &&
        fullDump != 0)
        actions->enableFullDump();
    MiniDumper::setVersion(ambrel_version::fileVersion().c_str(), ambrel_version::kBuildNumber,
                           ambrel_version::kEdition);
    for (const std::string& line : ambrel_version::banner(getpid(), description))
        LOG_AT(0, "%s", line.c_str());
    return true;
}

// Returns true when this copy has to end. On the default path runElevated comes back only after
// the elevated copy has ended, and relaunchEndsStartup then decides from its outcome.
bool Ambrel::elevation(bool launcherMode, bool noElevate) {
    isAdmin = UpdateHelper::HasAdminRights();
    if (!isAdmin)
        LOG_INFO("non-admin logon user");
    const ElevationIdentity identity = services.elevationIdentity();
    // An unknown elevation state counts as not elevated.
    elevated = identity.elevated.value_or(false);
    const FirstPassSwitches switches{launcherMode, noElevate, false};
    const std::optional<std::vector<std::string>> relaunch = elevatedRelaunch(identity, switches, arguments);
    if (!relaunch)
        return false;
    uint32_t error = 0;
    std::string errorText;
    const bool started = services.runElevated(ownProgram(), *relaunch, error, errorText);
    return relaunchEndsStartup(started, error, errorText);
}

void Ambrel::loadCatalogue() {
    try {
        CEzoResourceLoader().LoadEzoMsg(nullptr, 1, platform::StringTable::maxId + 1, false);
    } catch (const Ezo& error) {
        // Not fatal: the start goes on without the catalogue.
        LOG_ERROR("The message catalogue could not be loaded: %s", error.toString().c_str());
    }
}

// Returns false in every case, as this copy ends once its links are handed over. One refused link
// is enough for the exit code: if the second of three is refused, the third is still sent, but
// code stays at kNoneLoadedExitCode. A link the user declined is skipped without touching the
// code.
bool Ambrel::handOverLinks(const StartupCommandLine& line) {
    for (const Link& link : line.links) {
        if (line.warnOnLink && !confirmLink(link, *actions))
            continue;
        const int result = services.sendLinkToRunningInstance(link, *handOverCancel);
        if (result == 0)
            continue;
        code = Link::kNoneLoadedExitCode;
        // endSession signals this while a hand-off waits. The other links are then dropped and no
        // alert is opened in a session that is ending.
        if (handOverCancel->isSignalled())
            return false;
        // Hides the parameter of the same name for the rest of the loop body.
        const std::string line = handOffRefusedLine(link, result);
        LOG_ERROR("%s", line.c_str());
        std::fprintf(stderr, "ambrel: %s\n", line.c_str());
        // Without a display the alert would be cancelled unseen, and only say the line again; one
        // the running copy showed is not shown twice.
        if (hasDisplay() && !handOffRefusalShownThere(result))
            DlgAlert(system, handOffRefusalText(result), 0, false).DoModal();
    }
    return false;
}

bool Ambrel::createMainDialog(const StartupCommandLine& line) {
    const MainDialog::Options options{line.dontListen, line.launcher, line.autostart, line.vpnMode,
                                      line.externalBorrow};
    mainWindow = services.makeMainDialog(*this, options);
    if (!mainWindow || !mainWindow->create()) {
        LOG_ERROR("The main window could not be created");
        return false;
    }
    // Published only after create succeeded, so other threads read either 0 or the handle of a
    // finished window.
    mainHandle = mainWindow->windowHandle();
    return true;
}

void Ambrel::loadLinks(const StartupCommandLine& line) {
    std::vector<Link> confirmed;
    for (const Link& link : line.links)
        if (!line.warnOnLink || confirmLink(link, *actions))
            confirmed.push_back(link);
    // The user declined all the links given, so there is nothing to stay for. The quit is asked
    // for before run enters the loop, and its code comes back from there. A command line without
    // links takes neither branch and the program stays open.
    if (!line.links.empty() && confirmed.empty()) {
        system.quit(Link::kNoneLoadedExitCode);
        return;
    }
    if (!confirmed.empty())
        mainWindow->loadLinks(std::move(confirmed), line.exceptAddresses, true);
}

bool Ambrel::autoConnectEnabled() {
    platform::HKEY key = nullptr;
    if (platform::regOpenKey(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, platform::KEY_READ, &key) !=
        0)
        return false;
    uint32_t type = 0;
    uint32_t value = 0;
    uint32_t size = sizeof value;
    const int read = platform::regQueryValue(key, AmbrelRegistry::kAutoConnect, &type, &value, &size);
    platform::regCloseKey(key);
    // The value must be a REG_DWORD of full size and not 0; a text "1" does not count. A key or
    // value that cannot be read means no automatic connection.
    return read == 0 && type == platform::REG_DWORD && size == sizeof value && value != 0;
}

std::string Ambrel::ownProgram() const {
    char path[4096] = {};
    // readlink writes no terminating zero, so the string is built from the returned length. If it
    // fails, the name the program was called by is used.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : arguments.front();
}

bool Ambrel::OnIdle(long) {
    // created() keeps a later call from making the marker twice, and a failed create is tried
    // again on the next call.
    if (!idle.created() && !runtimeFolder.empty() && idle.create(runtimeFolder))
        LOG_DEBUG("The message loop runs");
    return false;
}

int Ambrel::run() {
    if (InitInstance()) {
        // Posted rather than called, so the marker appears once the loop really handles tasks.
        system.postTask([this] { OnIdle(0); });
        code = system.run();
        // The terminal is told before the dialog opens, because the dialog blocks until it is
        // answered. Both run before ExitInstance, whose closing mode would cancel the dialog at
        // once.
        if (code == Link::kNoneLoadedExitCode) {
            tellNoneLoaded();
            showNoneLoaded();
        }
    }
    return ExitInstance();
}

// --- what the terminal hears of the command line's links

void Ambrel::tellNoneLoaded() {
    std::string failure;
    {
        std::lock_guard<std::mutex> guard(alertLock);
        // The flag is set even when there is no alert to report, so only the first call can print.
        // That is how a failure told by tellStayingForHandedOverLinks is not repeated when run
        // ends.
        if (std::exchange(noneLoadedTold, true) || lastAlert.empty())
            return;
        failure = lastAlert;
    }
    std::fprintf(stderr, "ambrel: no link of the command line loaded: %s\n", failure.c_str());
}

// A program started from the desktop has no terminal: a refused or silent Access Point (only
// logged while loading) would otherwise end it with nothing shown.
void Ambrel::showNoneLoaded() {
    std::string failure;
    {
        std::lock_guard<std::mutex> guard(alertLock);
        // An alert the user has already seen as a window or balloon is not shown again. The text
        // is copied under the lock and the dialog opened after it is released, since onAlert on
        // another thread needs the same lock.
        if (lastAlert.empty() || lastAlertShown)
            return;
        failure = lastAlert;
    }
    if (hasDisplay())
        DlgAlert(system, "No link of the command line loaded: " + failure, 0, false).DoModal();
}

bool Ambrel::hasDisplay() {
    return std::string_view(system.backend().name()) != "headless";
}

void Ambrel::tellStayingForHandedOverLinks() {
    tellNoneLoaded();
}

void Ambrel::tellGoingOnWith(const std::string& host, uint16_t port, const std::string& conf) {
    // Link takes conf before port, the other way round from this method's parameters.
    std::fprintf(stderr, "ambrel: going on with %s, which another copy handed over\n",
                 handOffLinkText(Link{host, conf, port}).c_str());
}

// ---

void Ambrel::endSession() {
    LOG_INFO("The desktop session ends: closing");
    // The signal comes first so that a waiting hand-off gives up. Closing mode then answers open
    // dialogs with cancel, and the quit ends the loop with code 0.
    handOverCancel->signal();
    system.enterClosingMode();
    system.quit(0);
}

void Ambrel::releaseInstance() {
    // Clears only the flag; another copy cannot take the lock before ExitInstance releases it.
    instanceHeld = false;
}

int Ambrel::ExitInstance() {
    // From here every dialog, also one a loading thread has open, answers cancel at once.
    system.enterClosingMode();
    if (mainWindow) {
        releaseInstance();
        // Cleared before the window is destroyed, so that other threads get 0 and not the handle
        // of a window that is going away.
        mainHandle = 0;
        mainWindow->destroyWindow();
        mainWindow.reset();
    }
    idle.remove();
    instance.release();
    // An update put a new program in place: it starts now that this one is no instance any more.
    PendingRelaunch::start();
    return code;
}

void Ambrel::getAccessPoints(std::list<std::string>& out) {
    // There is no main window early in the start or after ExitInstance; out is then left as it is.
    if (mainWindow)
        mainWindow->getAccessPoints(out);
}

WindowHandle Ambrel::getMainWindowHandle() {
    return mainHandle.load();
}

void Ambrel::onAlert(const Ezo& error) {
    {
        std::lock_guard<std::mutex> guard(alertLock);
        // Each alert replaces the one before, so the messages about links that did not load name
        // the latest error.
        lastAlert = error.getUserLine();
        lastAlertShown = AlertRouting::shows(error);
    }
    // Routing may remove the "show" detail, so it works on a copy and the caller's error stays
    // whole. It runs outside alertLock because an alert window can block this thread for as long
    // as it is open, and other threads must still be able to record their alerts.
    Ezo routed(error);
    routing->onAlert(routed);
}

std::string Ambrel::productName() {
    return ambrel_version::kProductName;
}

std::string Ambrel::fileVersion() {
    return ambrel_version::fileVersion();
}

WindowMessages& Ambrel::windows() {
    return *messageQueues;
}

NotificationIcon& Ambrel::tray() {
    return *trayIcon;
}

DesktopDialogs& Ambrel::dialogs() {
    return *dialogFactory;
}

SyncSettings& Ambrel::settings() {
    return *settingsStore;
}
