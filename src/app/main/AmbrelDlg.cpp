/*
 * Sets up the hidden main window and carries requests to the session. The constructor fills in
 * missing services, onInitDialog makes the session, and startupActions starts the loader listener
 * and queues the start-up favorites. Work that may block goes through queue to the session worker,
 * while loadLink and syncClientSettings run on the caller's thread. Queued jobs hold shared
 * pointers to the session and the link instead of the window, because they can outlast it.
 * startupActions has to come before loadLinks, which copies the notice made there.
 */
#include "app/main/AmbrelDlg.h"

#include "app/api/DesktopApplication.h"
#include "app/api/NotificationIcon.h"
#include "app/dialogs/DlgConnectServer.h"
#include "app/favorites/DlgBookmark.h"
#include "app/favorites/Favorites.h"
#include "app/main/DnsResultReceiver.h"
#include "app/main/GuiLink.h"
#include "app/main/MainSession.h"
#include "app/main/ProxySessionClient.h"
#include "app/main/StatusSnapshot.h"
#include "app/settings/AmbrelSettings.h"
#include "app/startup/HandedOverNotice.h"
#include "app/status/DlgStatus.h"
#include "app/tray/SimpleTray.h"
#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/net/TrafficCounters.h"
#include "platform/ui/WindowSystem.h"
#include "session/SessionErrors.h"
#include "session/stores/BookmarkHandler.h"
#include "session/stores/RecentHistoryHandler.h"

using namespace platform::ui;

namespace {

constexpr uint32_t kErrorOutOfMemory = 5030124;

DialogTemplate mainTemplate() {
    return {AmbrelDlg::kTemplateId, "Dialog", 186, 95, false, {}};
}

} // namespace

// Members are initialised in the order the header declares them, so services is filled before link
// reads its app, and link exists before the worker's callback copies it. The parameter services is
// moved from by then, hence this->services in the body.
AmbrelDlg::AmbrelDlg(WindowSystem& system, Flags flags, Services services)
    : Dialog(system, mainTemplate()), flags(flags), services(std::move(services)),
      menu(flags.vpnMode ? TrayMenu::vpn() : TrayMenu::normal()),
      link(std::make_shared<GuiLink>(system, this->services.app)),
      worker([shared = link] { shared->wake(); }) {
    if (this->services.favorites == nullptr)
        this->services.favorites = &getFavorites();
    if (this->services.history == nullptr)
        this->services.history = &getRecentHistory();
    // The default makes an AmbrelSettings at each call instead of keeping the server known at
    // start-up.
    if (!this->services.syncServer)
        this->services.syncServer = [] { return AmbrelSettings().GetSyncServer(); };
    taskbarCreated = system.registerMessage("TaskbarCreated");
}

AmbrelDlg::~AmbrelDlg() {
    // Does nothing when DestroyWindow has already torn down, since tearDown runs its steps once.
    tearDown();
}

void AmbrelDlg::onInitDialog() {
    // Leaves session null, which the other methods answer with neutral values: defaultConnection
    // gives 0, loadLink -1 and queue false.
    if (services.externalBorrow)
        return;
    showWindow(false);
    if (services.tray != nullptr) {
        services.tray->setIcon(icon::kProgram);
        services.tray->add(windowId());
    }
    std::unique_ptr<SessionClient> client = services.makeClient ? services.makeClient(link) : nullptr;
    // A missing factory and one that returns null end alike, before the session, the status timer
    // or the DNS receiver exists.
    if (!client)
        throw Ezo(kErrorOutOfMemory);
    session = std::make_shared<MainSession>(MainSession::Services{
        .client = std::move(client),
        .gui = link,
        .favorites = services.favorites,
        .history = services.history,
        .opener = services.opener,
        .syncServer = services.syncServer,
        .askServer =
            [gui = link, window = windowId()] {
                // The prompt fills this local by reference, which relies on withSystem returning
                // only after the dialog has ended. It stays empty unless the user confirms with
                // OK.
                std::string server;
                gui->withSystem([&server, window](WindowSystem& system) {
                    DlgConnectServer prompt(system, window);
                    if (prompt.DoModal() == IDOK)
                        server = prompt.server();
                });
                return server;
            },
    });
    session->setMainWindow(windowId());
    statusTimer = std::make_unique<TrayStatusTimer>(windowSystem(), session);
    dnsReceiver = std::make_shared<DnsResultReceiver>(link, windowId());
    if (services.app != nullptr)
        services.app->tray().setTooltip(services.app->productName() + " - initializing");
}

// The pointer is borrowed from the session, so callers must not keep it past DestroyWindow.
SessionClient* AmbrelDlg::client() {
    return session ? &session->client() : nullptr;
}

uint32_t AmbrelDlg::defaultConnection() const {
    return session ? session->defaultConnection() : 0;
}

std::shared_ptr<RestartDnsCacheResultReceiver> AmbrelDlg::dnsResultReceiver() {
    return dnsReceiver;
}

void AmbrelDlg::getStatus(StatusSnapshot* out) {
    // Without a session, *out keeps whatever the caller put there.
    if (!session || out == nullptr)
        return;
    TrafficCounters total;
    session->client().collectStatistics(total);
    out->activeConnections = total.getConnectionCount();
    out->bytesDown = total.getBytesReceived();
    out->bytesUp = total.getBytesSent();
    out->acquiredAddress = total.getAcquiredAddress();
}

bool AmbrelDlg::queue(std::function<void(MainSession&)> job) {
    if (!session)
        return false;
    const WindowId window = windowId();
    // The job carries its own reference to the session, so tearDown can give up the window's while
    // the job still waits or runs. The message is posted after the job returns, so completion is
    // never announced early.
    const bool queued = worker.submit([shared = session, job = std::move(job), gui = link, window] {
        job(*shared);
        gui->post(window, kSessionJobDone);
    });
    if (!queued)
        LOG_WARNING("The session worker refused a job: %zu are waiting", worker.pending());
    return queued;
}

int AmbrelDlg::startupActions() {
    if (!session)
        return 0;
    if (!flags.dontListen) {
        // Made before the callback is registered and the thread starts, so the first link handed
        // over already finds it. With dontListen it stays null.
        handedOver = std::make_shared<HandedOverNotice>(
            [gui = link] {
                gui->withApplication([](DesktopApplication& app) { app.tellStayingForHandedOverLinks(); });
            },
            [gui = link](const std::string& host, uint16_t port, const std::string& conf) {
                gui->withApplication([&](DesktopApplication& app) { app.tellGoingOnWith(host, port, conf); });
            });
        session->client().setHandedOverLoadedCallback(
            [notice = handedOver](const std::string& host, uint16_t port, const std::string& conf) {
                notice->handedOverLoaded(host, port, conf);
            });
        // The thread shares ownership of the session, which therefore outlives a listener that
        // overruns its bound at closing. The wake lets the loop in waitOnGuiThread check
        // loaderThread.finished() again before its timer runs out.
        loaderThread.start(
            [shared = session] {
                try {
                    shared->client().startLoaderAcceptor();
                } catch (const Ezo& error) {
                    LOG_ERROR("The loader listener ended: %s", error.toString().c_str());
                }
            },
            [shared = link] { shared->wake(); });
    }
    if (flags.launcher) {
        // A plain pointer, because the callback is given to this same client: a shared reference
        // to the session would let the session keep itself alive through the client it owns.
        SessionClient* client = &session->client();
        const WindowId window = windowId();
        client->setLastUnloadCallback([client, gui = link, window] {
            // Unloading the last configuration closes the program only if the loader was used. The
            // close is posted, so it runs in the GUI thread's loop and not inside the client's
            // callback.
            if (client->isLoadedThroughLoader())
                gui->post(window, message::kClose);
        });
    }
    // The launcher flag wins when both are set: no start-up favorites are loaded then.
    if (flags.autostart && !flags.launcher)
        queue([](MainSession& work) { work.loadAutostartFavorites(); });
    return 0;
}

int AmbrelDlg::loadLink(const std::string& host, uint16_t port, const std::string& conf,
                        std::string* openTarget, std::string* errorText, const char* exceptAddresses) {
    return session ? session->loadLink(host, port, conf, openTarget, errorText, exceptAddresses) : -1;
}

void AmbrelDlg::loadLinks(std::vector<Link> links, std::string exceptAddresses, bool quitWhenNoneLoads) {
    // handedOver is copied when the job is queued, so notice is null if startupActions has not run
    // or the program does not listen; the check before its use covers both.
    queue([links = std::move(links), exceptAddresses, quitWhenNoneLoads, gui = link,
           notice = handedOver](MainSession& work) {
        bool loaded = false;
        for (const Link& link : links) {
            std::string target;
            std::string errorText;
            // The try block sits inside the loop so that one failing link does not stop those
            // after it.
            try {
                work.loadLink(link.host, link.port, link.conf, &target, &errorText, exceptAddresses.c_str());
                // Set before the target is opened, so an Ezo from openTarget still counts the link
                // as loaded. If the first of two links fails and the second loads, this ends true
                // and the program stays even with quitWhenNoneLoads.
                loaded = true;
                work.openTarget(target);
            } catch (const Ezo& error) {
                // 666: the user cancelled the login, or the program closes while another load
                // runs; neither is shown.
                if (error.getCode() != session::kLoadRunning)
                    gui->onAlert(error);
            }
        }
        if (!quitWhenNoneLoads || loaded)
            return;
        // A link another copy handed over meanwhile waits for its turn (or has had it): ending now
        // would drop it, so the program stays for it.
        if (work.client().isLoadedThroughLoader()) {
            LOG_INFO("No link of the command line loaded; the program stays for a link handed over to it");
            if (notice)
                notice->commandLineFailed();
            return;
        }
        // A load that closing mode cancelled is no failure: the end of the session decides the code.
        gui->withSystem(
            [](WindowSystem& windows) { windows.quit(windows.closing() ? 0 : Link::kNoneLoadedExitCode); });
    });
}

void AmbrelDlg::toggleDefaultConnection() {
    queue([gui = link](MainSession& work) {
        try {
            work.toggleDefaultConnection();
        } catch (const Ezo& error) {
            gui->onAlert(error);
        }
    });
}

void AmbrelDlg::autoConnect() {
    queue([](MainSession& work) {
        try {
            work.toggleDefaultConnection();
        } catch (const Ezo& error) {
            // The error goes to the session controller's own onAlert, where
            // toggleDefaultConnection uses the link's.
            work.client().onAlert(error);
        }
    });
}

void AmbrelDlg::getAccessPoints(std::list<std::string>& out) {
    if (session)
        session->client().getAccessPoints(out);
}

bool AmbrelDlg::syncClientSettings(std::string server, Ezo* error, std::string* errorText, int flag) {
    if (!session) {
        // A temporary MainSession with empty services takes the call, so the result and both error
        // outputs still come from the same method.
        MainSession orphan({});
        return orphan.syncClientSettings(std::move(server), error, errorText, flag);
    }
    return session->syncClientSettings(std::move(server), error, errorText, flag);
}

void AmbrelDlg::syncClientSettingsForAuto() {
    queue([](MainSession& work) { work.syncClientSettingsForAuto(); });
}
