#pragma once

#include "app/main/DefaultServerStore.h"
#include "app/main/RedirectOpener.h"
#include "app/main/SessionClient.h"
#include "platform/ui/UiConstants.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class BookmarkHandler;
class Ezo;
class GuiLink;
class RecentHistoryHandler;
struct Bookmark;

// The main dialog's work that may wait on the network, run on its session worker, the loader
// thread or a caller that is not the GUI thread: loads of favorites, history entries and links,
// the default connection, unloads and settings syncs. It owns the session controller; the main
// dialog and each queued job hold it, so a job that outlives the dialog's bound still finds it.
// Outcomes for the GUI come back as messages posted to the main window.
class MainSession {
public:
    // Posted to the main window: the default connection changed (wParam 1 connected, 0 not).
    static constexpr uint32_t kDefaultConnectionChanged = platform::ui::message::kApp + 2;
    static constexpr uint32_t kPortDefault = 443;

    struct Services {
        std::unique_ptr<SessionClient> client;
        // The application and the window system; none for a session without a window.
        std::shared_ptr<GuiLink> gui;
        BookmarkHandler* favorites = nullptr;
        RecentHistoryHandler* history = nullptr;
        RedirectOpener opener;
        // The sync server "host[:port]" of the settings store.
        std::function<std::string()> syncServer;
        // Asks the user for the default server; empty when cancelled.
        std::function<std::string()> askServer;
    };

    explicit MainSession(Services services);
    ~MainSession();

    void setMainWindow(platform::ui::WindowId window) { mainWindow = window; }
    SessionClient& client() { return *services.client; }
    uint32_t defaultConnection() const { return defaultHandle; }

    // "Connect" or "Disconnect" of the default server; Ezo when connecting fails.
    void toggleDefaultConnection();
    // A favorite or history entry; its error goes to the client's alert listener.
    void loadBookmark(const Bookmark& entry);
    // A link of the command line; -1 without a client. While another load runs (a link handed
    // over by a second copy, a favorite) it waits for its turn rather than being dropped, until
    // the program closes.
    int loadLink(const std::string& host, uint16_t port, const std::string& conf, std::string* openTarget,
                 std::string* errorText, const char* exceptAddresses);
    // The favorites marked for start-up, in list order.
    void loadAutostartFavorites();
    void unload(uint32_t handle);
    void clearHistory();
    bool syncClientSettings(std::string server, Ezo* error, std::string* errorText, int flag);
    void syncClientSettingsForAuto();
    void openTarget(const std::string& target) const;

private:
    void disconnectDefault(const std::string& host, uint16_t port);
    void connectDefault(const std::string& host, uint16_t port);
    void announce(bool connected);
    // The program has begun to close (or its window system is gone).
    bool closing() const;

    Services services;
    std::atomic<platform::ui::WindowId> mainWindow{0};
    // Written on the session worker only.
    std::atomic<uint32_t> defaultHandle{0};
};
