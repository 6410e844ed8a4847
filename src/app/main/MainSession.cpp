/*
 * Loads and unloads configurations through the session client and syncs the settings. Loads of the
 * default server, of bookmarks and of start-up favorites catch a thrown Ezo and pass it to the
 * client's alert, while loadLink lets it through to its caller. A successful load may name a
 * target, which is then opened. The default connection is known by its handle, where 0 means not
 * connected, and its changes are posted to the main window.
 */
#include "app/main/MainSession.h"

#include "app/api/DesktopApplication.h"
#include "app/api/SyncSettings.h"
#include "app/api/WindowMessage.h"
#include "app/main/GuiLink.h"
#include "base/ezo/Ezo.h"
#include "base/ezo/ResourceStrings.h"
#include "base/log/Logger.h"
#include "platform/ui/WindowSystem.h"
#include "session/SessionErrors.h"
#include "session/stores/Bookmark.h"
#include "session/stores/RecentHistoryHandler.h"

#include <cstdlib>

namespace {

constexpr uint32_t kErrorShownFromMenu = 5030008;
constexpr uint32_t kErrorNoSuchConfiguration = 5030108;
constexpr uint32_t kErrorNotInstalledClient = 5030182;
constexpr unsigned kTextNoClient = 48167;
constexpr const char* kInstalledDefault = "installeddefault";

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    // The last position exists because a first one was found. For " ab " first is 1 and last is 2,
    // giving a length of 2.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

MainSession::MainSession(Services services) : services(std::move(services)) {}

MainSession::~MainSession() = default;

void MainSession::openTarget(const std::string& target) const {
    if (!target.empty())
        services.opener.open(target);
}

void MainSession::toggleDefaultConnection() {
    if (!services.client)
        return;
    DefaultServerStore store;
    std::optional<std::string> server = store.read();
    // The server is needed in both directions, since a disconnect also logs off from it. A
    // cancelled prompt therefore ends the call with nothing changed.
    if (!server) {
        const std::string entered = services.askServer ? services.askServer() : std::string();
        if (entered.empty())
            return;
        // The result is not looked at: the entered server serves for this call even if it could
        // not be stored, and the user is then asked again next time.
        store.write(entered);
        server = entered;
    }
    std::string host = *server;
    uint16_t port = kPortDefault;
    // "host:8443" gives host "host" and port 8443; a text without a colon keeps port 443.
    if (const size_t colon = host.find(':'); colon != std::string::npos) {
        port = static_cast<uint16_t>(std::atoi(host.c_str() + colon + 1));
        host.resize(colon);
    }
    if (defaultHandle != 0)
        disconnectDefault(host, port);
    else
        connectDefault(host, port);
}

// Goes on after a failed unload and ignores a failed log-off, so "Connect" always comes back.
void MainSession::disconnectDefault(const std::string& host, uint16_t port) {
    try {
        services.client->unloadConfiguration(defaultHandle);
    } catch (const Ezo& error) {
        if (services.gui)
            services.gui->onAlert(error);
    }
    defaultHandle = 0;
    // Posted before the log-off, so the menu label does not wait for that call.
    announce(false);
    try {
        services.client->logout(host, port);
    } catch (const Ezo&) {
    }
}

void MainSession::connectDefault(const std::string& host, uint16_t port) {
    std::string target;
    std::string errorText;
    try {
        // When the load throws, nothing is assigned and the handle stays 0, so the next toggle
        // tries to connect again.
        defaultHandle =
            services.client->loadConfiguration(host, port, kInstalledDefault, &target, &errorText, nullptr);
    } catch (const Ezo& error) {
        // The fetcher's "no such configuration" and the older catalogue's "does not exist" alike.
        if (error.getCode() == kErrorNoSuchConfiguration ||
            error.getCode() == session::kConfigurationNotFound) {
            services.client->onAlert(Ezo(kErrorNotInstalledClient));
            return;
        }
        services.client->onAlert(error);
        return;
    }
    announce(true);
    openTarget(target);
}

void MainSession::announce(bool connected) {
    // Until setMainWindow has been called there is no window to tell, and the change is not
    // posted.
    if (services.gui && mainWindow != 0)
        services.gui->post(mainWindow, kDefaultConnectionChanged, connected ? 1 : 0);
}

void MainSession::loadBookmark(const Bookmark& entry) {
    if (!services.client)
        return;
    std::string target;
    std::string errorText;
    try {
        // The returned handle is not kept, so a bookmark's configuration does not affect the
        // default connection or its label.
        services.client->loadConfiguration(entry.server, entry.port, entry.conf, &target, &errorText,
                                           nullptr);
    } catch (const Ezo& error) {
        // The caught error is const, so the detail is added to a copy.
        Ezo routed = error;
        if (routed.getCode() == kErrorShownFromMenu)
            routed.addDetail("show", "true");
        services.client->onAlert(routed);
        return;
    }
    openTarget(target);
}

int MainSession::loadLink(const std::string& host, uint16_t port, const std::string& conf,
                          std::string* target, std::string* errorText, const char* exceptAddresses) {
    if (!services.client)
        return -1;
    // The closing test goes along as the stop condition, so a link that waits behind another load
    // can give up when the program ends.
    return static_cast<int>(services.client->loadConfigurationInTurn(
        [this] { return closing(); }, host, port, conf, target, errorText, exceptAddresses));
}

bool MainSession::closing() const {
    if (!services.gui)
        return false;
    // Starts as true because withSystem does not run the lambda on a cleared link; a window system
    // that is gone thus counts as closing. A session without any link never reports closing.
    bool closing = true;
    services.gui->withSystem(
        [&closing](platform::ui::WindowSystem& windows) { closing = windows.closing(); });
    return closing;
}

void MainSession::loadAutostartFavorites() {
    if (!services.client || services.favorites == nullptr)
        return;
    for (const Bookmark& favorite : services.favorites->load()) {
        if (!favorite.autostart)
            continue;
        std::string target;
        std::string errorText;
        try {
            services.client->loadConfiguration(favorite.server, favorite.port, favorite.conf, &target,
                                               &errorText, nullptr);
        } catch (const Ezo& error) {
            services.client->onAlert(error);
            // One favorite that fails is reported and skipped; the ones after it still load.
            continue;
        }
        openTarget(target);
    }
}

void MainSession::unload(uint32_t handle) {
    if (services.client && handle != 0)
        services.client->unloadConfiguration(handle);
}

void MainSession::clearHistory() {
    if (services.history != nullptr)
        services.history->clear();
    syncClientSettingsForAuto();
}

bool MainSession::syncClientSettings(std::string server, Ezo* error, std::string* errorText, int flag) {
    std::string host = server;
    uint16_t port = kPortDefault;
    if (const size_t colon = server.find(':'); colon != std::string::npos) {
        // Both parts are trimmed, so "host : 8443" gives "host" and 8443.
        host = trim(server.substr(0, colon));
        port = static_cast<uint16_t>(std::atoi(trim(server.substr(colon + 1)).c_str()));
    }
    if (!services.client) {
        // Only the text is filled here and error stays untouched, so a caller has to look at both.
        if (errorText != nullptr)
            *errorText = FormatResourceString(kTextNoClient);
        return false;
    }
    return services.client->syncClientSettings(host, port, error, errorText, flag != 0);
}

void MainSession::syncClientSettingsForAuto() {
    // Stays false when the link is missing, cleared or without an application, so no sync starts
    // then.
    bool enabled = false;
    if (services.gui)
        services.gui->withApplication(
            [&enabled](DesktopApplication& app) { enabled = app.settings().GetEnableAutoSync(); });
    if (!enabled)
        return;
    Ezo error;
    std::string errorText;
    const std::string server = services.syncServer ? services.syncServer() : std::string();
    // Flag 0 reaches the client as interactive = false, since nobody asked for this sync.
    if (syncClientSettings(server, &error, &errorText, 0)) {
        LOG_TRACE("Automatic sync the settigns succeeded.");
        return;
    }
    // A failure may come as an Ezo or only as text, as when there is no client; code 0 selects the
    // text.
    LOG_WARNING("Automatic sync the settings failed, %s",
                error.getCode() != 0 ? error.getUserMessage(false).c_str() : errorText.c_str());
}
