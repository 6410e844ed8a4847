#include "app/api/DesktopApplication.h"
#include "app/api/SyncSettings.h"
#include "base/ezo/Ezo.h"
#include "base/ezo/ResourceStrings.h"
#include "base/log/Logger.h"
#include "base/objects/Reference.h"
#include "base/text/ByteBuffer.h"
#include "qrtp/tunnel/QRTPTunnel.h"
#include "session/SessionErrors.h"
#include "session/fetch/ConfigurationFetcher.h"
#include "session/hub/ProxyClient.h"
#include "session/stores/TrustedAccessPoints.h"

#include <string>

namespace {

constexpr uint32_t kSyncTimeoutMs = 30000;
constexpr size_t kMaxSettingsBytes = 65535;
constexpr uint32_t kSyncReplyEmpty = 5030045;
constexpr uint32_t kQuietFailure = 1000000;
constexpr unsigned kCannotGenerateText = 48164;
constexpr unsigned kCannotUpdateText = 48165;
constexpr unsigned kUnknownErrorText = 48166;
constexpr unsigned kSyncUnsupportedText = 48169;
constexpr unsigned kSettingsTooLargeText = 48170;

// What a synchronisation sends and what of its reply is kept.
struct SyncPlan {
    SyncScope sent = SyncScope::WithoutLists;
    SyncScope kept = SyncScope::WithoutLists;
    bool becomesSyncServer = false;
};

// The user chose the server himself: he synchronises by hand (the server he names becomes his sync
// server), it is the sync server he stored, or an Access Point he trusts (which runs its commands
// without asking him anyway). The sync server's token and time stamps go only to the server that
// issued them, the stored one; a trusted Access Point becomes the sync server only when none is
// stored, as trusting its commands is not choosing it over the user's own. Any other Access Point,
// one whose link he merely followed, gets and sets none of his lists.
SyncPlan planFor(SyncSettings& settings, const std::string& host, uint16_t port, bool interactive) {
    const std::string stored = settings.GetSyncServer();
    const bool isStored =
        !host.empty() && SyncSettings::sameServer(stored, SyncSettings::serverText(host, port));
    SyncPlan plan;
    if (isStored) {
        plan = {SyncScope::Whole, SyncScope::Whole, true};
    } else if (interactive || (isTrustedAccessPoint(host) && stored.empty())) {
        plan = {SyncScope::WithoutToken, SyncScope::Whole, true};
    } else if (isTrustedAccessPoint(host)) {
        plan = {SyncScope::WithoutToken, SyncScope::WithoutToken, false};
    }
    return plan;
}

} // namespace

bool ProxyClient::syncClientSettings(const char* host, uint16_t port, const char* cookies, Ezo* error,
                                     std::string* message, bool interactive, bool /*fromUserInterface*/) {
    Ezo unusedError;
    std::string unusedMessage;
    Ezo& failure = error != nullptr ? *error : unusedError;
    std::string& text = message != nullptr ? *message : unusedMessage;
    const std::string server = host != nullptr ? host : "";

    syncMode = interactive ? kSyncInteractive : kSyncAutomatic;
    SyncSettings& settings = services.app->settings();
    const SyncPlan plan = planFor(settings, server, port, interactive);
    if (plan.becomesSyncServer)
        settings.SetSyncServer(server, port);
    else if (plan.sent == SyncScope::WithoutToken)
        LOG_INFO("%s:%u is a trusted Access Point but not the sync server; the sync server's token stays "
                 "out of this synchronisation, and it stays the sync server",
                 server.c_str(), static_cast<unsigned>(port));
    else
        LOG_INFO("%s:%u is not the sync server; the favorites, history and trusted commands stay out of "
                 "this synchronisation, and nothing it sends is kept",
                 server.c_str(), static_cast<unsigned>(port));

    bool result = false;
    try {
        Reference<ConfigurationFetcher> fetcher = new ConfigurationFetcher(services.app, nullptr);
        if (cookies != nullptr && *cookies != '\0')
            QRTPTunnel::storeCookies(server, cookies);
        fetcher->setAlertListener(this);
        fetcher->setAuthListener(this);
        fetcher->setClientCertListener(this);

        if (!proxyDetected.exchange(true)) {
            LOG_INFO("Checking Proxy");
            applyMachineProxy(server.c_str());
        }

        std::string document;
        if (!settings.GenerateSettingsXml(document, plan.sent)) {
            FormatResourceString(text, kCannotGenerateText);
        } else if (document.size() > kMaxSettingsBytes) {
            FormatResourceString(text, kSettingsTooLargeText);
        } else {
            ByteBuffer data(document.data(), static_cast<int>(document.size()));
            fetcher->requestSettingsSync(server, port, &data, userAgent, kSyncTimeoutMs, interactive);
            if (data.getLength() == 0) {
                LOG_INFO("DownLoad the settins failed. May user cancelled on Auth dialog, or Probex scan not "
                         "match the rule");
                failure = Ezo(kSyncReplyEmpty);
                syncMode = kSyncOff;
                return false;
            }
            const std::string reply(reinterpret_cast<const char*>(data.data()), data.getLength());
            // The settings store logs the reply, the server's token masked.
            if (!settings.UpdateSettings(reply, true, plan.kept)) {
                FormatResourceString(text, kCannotUpdateText);
            } else {
                settings.UpdateLastSyncTime();
                LOG_INFO("Synchronised the settings with %s:%u", server.c_str(), static_cast<unsigned>(port));
                result = true;
            }
        }
    } catch (const Ezo& caught) {
        if (caught.getCode() == session::kSyncNotSupported) {
            FormatResourceString(text, kSyncUnsupportedText);
        } else if (caught.getCode() != kQuietFailure) {
            failure = caught;
            if (caught.getCode() == 0)
                LOG_DEBUG("Ambrel exited, while re-auth dialog and progress dialog shown.");
        }
    }
    if (!result && text.empty() && failure.getCode() == 0)
        FormatResourceString(text, kUnknownErrorText);
    syncMode = kSyncOff;
    return result;
}
