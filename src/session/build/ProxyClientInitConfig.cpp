/*
 * Loads one configuration from its document and returns its handle. initConfig finds or makes the
 * server entry, reads the document, and then under listLock either recognises a configuration that
 * is already loaded or builds the new one. The drives, commands and final messages follow after
 * the lock is released. All state of a load travels in one ConfigBuild, which also records what a
 * failure must undo.
 */
#include "app/api/DesktopApplication.h"
#include "app/api/WindowMessages.h"
#include "app/api/dialogs/LoadProgressView.h"
#include "base/ezo/Ezo.h"
#include "base/ezo/ResourceStrings.h"
#include "base/log/Logger.h"
#include "base/text/ByteBuffer.h"
#include "base/text/StringUtilities.h"
#include "base/threads/ScopedLock.h"
#include "platform/files/SecureWipe.h"
#include "session/build/ConfigBuild.h"
#include "session/build/ExceptionRanges.h"

namespace {

constexpr unsigned kProcessingText = 48040;
constexpr unsigned kLoadedText = 48048;

// Each output is optional; a null pointer skips it.
void fillOutputs(const ConfigLoadRecords& load, const ConfigCache& config, std::string* redirectUrl,
                 std::string* redirectTarget, std::string* fallbackName) {
    if (redirectUrl != nullptr)
        *redirectUrl = load.redirectUrl;
    if (redirectTarget != nullptr)
        *redirectTarget = load.redirectTarget;
    if (fallbackName != nullptr)
        *fallbackName = config.fallback;
}

} // namespace

ProxyClient::ConfigBuild::~ConfigBuild() {
    // Runs on every way out of initConfig, thrown exceptions included, so the sign-on password
    // does not outlive the load in this buffer.
    platform::secureWipe(load.rdp.password);
}

uint32_t ProxyClient::initConfig(const char* host, uint16_t port, const char* configurationName,
                                 ByteBuffer* document, std::string* redirectUrl, std::string* redirectTarget,
                                 LoadProgressView* progress, bool isFallbackAttempt,
                                 std::string* fallbackName, const char* exceptAddresses,
                                 bool fromUserInterface) {
    ConfigBuild build;
    build.host = host != nullptr ? host : "";
    build.port = port;
    build.progress = progress;
    const std::string name = configurationName != nullptr ? configurationName : "";

    showBuildProgress(build, 25, kProcessingText);
    LOG_INFO("Processing Configuration ID: %s from %s:%d", name.c_str(), build.host.c_str(), port);
    {
        ScopedLock guard(&listLock);
        build.config.reset(new ConfigCache);
    }
    build.config->name = name;
    build.config->host = build.host;
    build.config->port = port;

    bool duplicate = false;
    try {
        // First inside the try, so that a bad exception text or document makes abandonBuild remove
        // an entry made just for this load.
        buildServerEntry(build, fromUserInterface);
        build.exceptions = parseExceptionRanges(exceptAddresses);
        readConfiguration(build, document, isFallbackAttempt, redirectUrl, redirectTarget, fallbackName);

        // Held from the duplicate check to the end of the build, so the same configuration cannot
        // be listed in between. It is released before the catch block runs, so abandonBuild does
        // its work without this guard.
        ScopedLock guard(&listLock);
        if (CountedPtr<ConfigCache> loaded = findLoadedDuplicate(*build.config); !loaded.isNull()) {
            // The loaded copy stays the configuration, under its handle; only its startup
            // commands run again.
            duplicate = true;
            build.config->deleteResources();
            build.commands = loaded->startupCommands;
            build.handle = loaded->handle;
        } else {
            // The policy is read only for a configuration that will really be built; a duplicate
            // keeps the one it was loaded with.
            build.reader->readPolicy(*build.config, build.load);
            buildUnderLock(build);
        }
    } catch (...) {
        abandonBuild(build);
        throw;
    }
    // A duplicate maps no drives and adds no server user, since the loaded copy did both.
    if (!duplicate)
        finishBuild(build);

    runStartupCommands(build);
    LOG_INFO("Loaded Configuration");
    showBuildProgress(build, 70, kLoadedText);
    if (build.config->restrictUserPreferences)
        services.app->windows().postMessage(services.app->getMainWindowHandle(),
                                            window_message::kRestrictPreferences, 1, 0);
    return build.handle;
}

// Reads the document into build.config and build.load. The outputs are filled on failure too, so a
// caller that catches the exception still gets whatever redirect or fallback name had been read by
// then.
void ProxyClient::readConfiguration(ConfigBuild& build, ByteBuffer* document, bool isFallbackAttempt,
                                    std::string* redirectUrl, std::string* redirectTarget,
                                    std::string* fallbackName) {
    ClientConfigurationReader::Settings settings;
    settings.dumpConfig = services.app->dumpConfig();
    settings.skipDynamic = isFallbackAttempt;
    // Listener and reader are kept in the build, not on the stack: the reader is given a reference
    // to the listener, and initConfig calls it again for the policy after this method returns.
    build.listener = std::make_unique<ConfigBuildListener>(
        *services.app, [this](ConfigCache& config, MapDriveEntry& entry) { signOnFileShare(config, entry); });
    build.reader = std::make_unique<ClientConfigurationReader>(*build.listener, settings);
    try {
        build.reader->readDocument(document != nullptr ? document->c_str() : nullptr, *build.config,
                                   build.load);
    } catch (...) {
        fillOutputs(build.load, *build.config, redirectUrl, redirectTarget, fallbackName);
        throw;
    }
    fillOutputs(build.load, *build.config, redirectUrl, redirectTarget, fallbackName);

    if (!build.config->ssoInfos.empty())
        LOG_DEBUG("Fileshare SSO settings found in configuration");
    else if ((build.load.ssoFlags & ConfigCache::kSsoRemoteDesktop) != 0)
        LOG_DEBUG("RDP SSO settings found in configuration");
}

// The caller holds listLock. Name and host match without regard to case, the port exactly:
// "Office" on GW.test:443 matches "office" on gw.test:443 but not on port 8443. Returns a null
// pointer when nothing matches.
CountedPtr<ConfigCache> ProxyClient::findLoadedDuplicate(const ConfigCache& config) {
    for (const CountedPtr<ConfigCache>& loaded : configurations)
        if (loaded->port == config.port && compareNoCase(loaded->name, config.name) == 0 &&
            compareNoCase(loaded->host, config.host) == 0)
            return loaded;
    return CountedPtr<ConfigCache>();
}

// Does nothing without a view. Percentages run from 25 at the start to 70 at the end and steps
// that do not apply are left out, so a new step needs a value between its neighbours' to keep the
// bar from going back.
void ProxyClient::showBuildProgress(const ConfigBuild& build, int percent, unsigned textNumber) {
    if (build.progress != nullptr)
        build.progress->setProgress(percent, FormatResourceString(textNumber));
}
