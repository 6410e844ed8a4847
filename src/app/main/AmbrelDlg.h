#pragma once

#include "app/main/BoundedThread.h"
#include "app/main/RedirectOpener.h"
#include "app/main/SessionWorker.h"
#include "app/main/StatusInterface.h"
#include "app/main/TrayMenu.h"
#include "app/main/TrayStatusTimer.h"
#include "app/startup/Link.h"
#include "app/tray/SimpleTray.h"
#include "platform/ui/Dialog.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

class BookmarkHandler;
class DesktopApplication;
class DlgBookmark;
class DlgPreferences;
class DlgStatus;
class DnsResultReceiver;
class GuiLink;
class HandedOverNotice;
class Ezo;
class MainSession;
class RecentHistoryHandler;
class RestartDnsCacheResultReceiver;
class SessionClient;

// The program's main window: a dialog that is never shown. It owns the session controller, the
// tray icon's menu with its lists of loaded configurations, history and favorites, the loader
// thread and the default server's "Connect". Handlers run on the GUI thread, which never waits on
// the network: loads, unloads, log-offs and syncs go in order to the session worker, and their
// outcomes come back as posted messages.
class AmbrelDlg : public platform::ui::Dialog, public StatusInterface {
public:
    static constexpr int kTemplateId = 216;
    static constexpr uint32_t kTrayNotify = SimpleTray::kTrayNotify;
    // Posted after each job of the session worker.
    static constexpr uint32_t kSessionJobDone = platform::ui::message::kApp + 3;
    static constexpr uint32_t kEndSession = 0x0016;
    static constexpr uint32_t kKeySelect = platform::ui::message::kUser + 1;
    static constexpr uint32_t kRestrictPreferences = platform::ui::message::kUser + 82;
    static constexpr uint32_t kDriverLost = platform::ui::message::kUser + 84;
    static constexpr const char* kAuthWindowTitle = "Ambrel Authentication";

    // The command line's flags.
    struct Flags {
        bool dontListen = false;
        bool launcher = false;
        bool autostart = false;
        bool vpnMode = false;
    };
    struct Services {
        DesktopApplication* app = nullptr;
        SimpleTray* tray = nullptr;
        // Makes the session controller, given the link its threads reach the GUI by; null answers
        // "out of memory".
        std::function<std::unique_ptr<SessionClient>(const std::shared_ptr<GuiLink>& gui)> makeClient;
        // The favorites and the history; the program's own lists when null.
        BookmarkHandler* favorites = nullptr;
        RecentHistoryHandler* history = nullptr;
        RedirectOpener opener;
        // The sync server "host[:port]"; the settings store's when empty.
        std::function<std::string()> syncServer;
        // Releases the single-instance handle when the program begins to close.
        std::function<void()> releaseInstance;
        // A drive-mapping child gets neither tray icon nor session controller.
        bool externalBorrow = false;
        // Closing: login windows are cancelled at most cancelRounds times, cancelPauseMs apart;
        // the loader thread and the session worker are waited for at most these long.
        int cancelRounds = 20;
        int64_t cancelPauseMs = 500;
        int64_t loaderJoinMs = 3000;
        int64_t workerJoinMs = 10000;
    };

    AmbrelDlg(platform::ui::WindowSystem& system, Flags flags, Services services);
    ~AmbrelDlg() override;

    // StatusInterface.
    void getStatus(StatusSnapshot* out) override;

    // The loader thread, the launcher-mode callback and the favorites marked for start-up.
    int startupActions();
    // Loads a link on the calling thread, which must not be the GUI thread; -1 without a client.
    int loadLink(const std::string& host, uint16_t port, const std::string& conf, std::string* openTarget,
                 std::string* errorText, const char* exceptAddresses);
    // The links of the command line, in order on the session worker; when quitWhenNoneLoads and
    // none loaded, the program ends, unless another copy has handed it a link by then.
    void loadLinks(std::vector<Link> links, std::string exceptAddresses, bool quitWhenNoneLoads);
    // "Connect"/"Disconnect", on the session worker.
    void toggleDefaultConnection();
    void autoConnect();
    void getAccessPoints(std::list<std::string>& out);
    // On the calling thread, which must not be the GUI thread.
    bool syncClientSettings(std::string server, Ezo* error, std::string* errorText, int flag);
    void syncClientSettingsForAuto();
    // Closes the program (WM_CLOSE): the login windows first, then the message loop.
    void OnClose();
    // Tears down: closing mode, the loader and the session worker within their bounds, the
    // configurations and the session controller, the menus.
    void DestroyWindow();

    // The program has begun to close; the session controller declines logins from here on.
    bool isClosing() const { return closingFlag; }
    // Where the DNS cache restart sends its outcome.
    std::shared_ptr<RestartDnsCacheResultReceiver> dnsResultReceiver();

    const TrayMenu& trayMenu() const { return menu; }
    bool isRestricted() const { return restricted; }
    uint32_t defaultConnection() const;
    // Null before onInitDialog and after DestroyWindow.
    SessionClient* client();
    // Null until the status window is first asked for.
    DlgStatus* statusWindow() const { return status.get(); }
    DlgBookmark* favoritesWindow() const { return favoritesDialog.get(); }
    // Null until Preferences is first chosen.
    DlgPreferences* preferencesWindow() const { return preferences.get(); }
    // Jobs of the session worker whose end the GUI thread has seen.
    uint64_t completedJobs() const { return jobsDone; }

protected:
    void onInitDialog() override;
    intptr_t onMessage(platform::ui::Message& message) override;
    void onTimer(uintptr_t timerId) override;
    void onClose() override { OnClose(); }
    // The hidden window has no buttons; Enter and Escape do not end it.
    void onOK() override {}
    void onCancel() override {}

private:
    void OnTrayNotify(uintptr_t iconId, intptr_t mouseMessage);
    void OnTaskbarCreated();
    void OnInitMenuPopup();
    intptr_t OnMessageRestrictPreferences(uintptr_t wParam);
    intptr_t OnMessageRestartDNSCacheServiceResult(platform::ui::Message& message);
    void openMenu(intptr_t mouseMessage);
    void onMenuCommand(uint32_t command);
    void onDynamicCommand(uint32_t first, const MenuItemTag& tag);
    // Shows the status window, creating it on first use; toggle hides it when it is visible.
    void showStatusWindow(bool toggle);
    // Shows the favorites window, creating it on first use.
    DlgBookmark& showFavoritesWindow();
    void showAbout();
    // Shows the preferences window, creating it on first use.
    void showPreferences();
    // Received settings, the time of the last synchronisation and changed favorites, to the open
    // windows.
    void onSettingsNotice(platform::ui::Message& message);
    void setRestrictedItems(bool grey);
    void markClosing();
    void cancelLoginWindows();
    // Runs the GUI thread's loop until done or for at most milliseconds; done's last answer.
    bool waitOnGuiThread(const std::function<bool()>& done, int64_t milliseconds);
    // Runs job on the session worker with the session; false (logged) when it was refused.
    bool queue(std::function<void(MainSession&)> job);
    void tearDown();

    Flags flags;
    Services services;
    TrayMenu menu;
    // Its poller reads the session through getStatus, so it stops before the session goes.
    std::unique_ptr<DlgStatus> status;
    std::unique_ptr<DlgBookmark> favoritesDialog;
    // Its jobs on the session worker hold the session, not the window.
    std::unique_ptr<DlgPreferences> preferences;
    std::shared_ptr<MainSession> session;
    std::unique_ptr<TrayStatusTimer> statusTimer;
    std::shared_ptr<DnsResultReceiver> dnsReceiver;
    // Declared before the threads that reach the GUI through it.
    std::shared_ptr<GuiLink> link;
    // Made with the loader, which tells it of the links it loads.
    std::shared_ptr<HandedOverNotice> handedOver;
    SessionWorker worker;
    BoundedThread loaderThread;
    std::atomic<bool> closingFlag{false};
    bool restricted = false;
    bool menuOpen = false;
    bool pauseOver = false;
    bool tornDown = false;
    intptr_t lastMouseMessage = 0;
    uint64_t jobsDone = 0;
    uint32_t taskbarCreated = 0;
};
