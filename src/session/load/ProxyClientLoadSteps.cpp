/*
 * Carries out the fetch and build steps of a load. fetchAndBuild detects the proxy, fetches the
 * message catalogue and then the configuration, and hands the reply to initConfig; if the build
 * fails with a suitable error it repeats the round once with the fallback configuration. Proxy
 * detection and the catalogue are guarded by flags that outlast the load, so later rounds and
 * loads skip them. One reply buffer serves both fetches of a round.
 */
#include "session/hub/ProxyClient.h"

#include "base/ezo/Ezo.h"
#include "base/ezo/EzoMessageCatalog.h"
#include "base/ezo/ResourceStrings.h"
#include "base/log/Logger.h"
#include "base/text/ByteBuffer.h"
#include "qrtp/tunnel/QRTPTunnel.h"
#include "session/SessionErrors.h"
#include "session/fetch/ConfigurationFetcher.h"
#include "session/load/ByteBufferInputInterface.h"
#include "session/load/LoadFallback.h"
#include "session/load/LoadProgressWindow.h"
#include "session/load/LoadRequest.h"

namespace {

constexpr const char* kCataloguePath = "/zo/client.ezo";
constexpr uint32_t kCatalogueTimeoutMs = 60000;
constexpr uint32_t kConfigurationTimeoutMs = 180000;
constexpr uint32_t kFallbackPauseMs = 1000;

constexpr int kFallbackProgress = 5;
constexpr int kProxyProgress = 10;
constexpr int kCatalogueProgress = 15;
constexpr int kConfigurationProgress = 20;

constexpr unsigned kDetectingProxyText = 48054;
constexpr unsigned kRequestingCatalogueText = 48055;
constexpr unsigned kRequestingConfigurationText = 48056;
constexpr unsigned kTryingFallbackText = 48057;
constexpr unsigned kIdleTooltip = 48058;
constexpr unsigned kDetectingProxyTooltip = 48062;

} // namespace

uint32_t ProxyClient::fetchAndBuild(ConfigurationFetcher& fetcher, LoadRequest& request) {
    bool isFallbackAttempt = false;
    std::string fallbackName;
    for (;;) {
        if (request.cookies != nullptr)
            QRTPTunnel::storeCookies(request.host, request.cookies);
        // The document may carry sign-on passwords.
        ByteBuffer reply;
        reply.setFlags(ByteBuffer::wipeOnFree);
        detectProxyOnce(request);
        fetchCatalogueOnce(fetcher, request, reply);
        fetchConfiguration(fetcher, request, reply);
        // Only the build is guarded here: a failed fetch leaves the function at once, without
        // trying a fallback.
        try {
            return initConfig(request.host.c_str(), request.port, request.name.c_str(), &reply,
                              request.redirectUrl, request.redirectTarget, request.progress->window(),
                              isFallbackAttempt, &fallbackName, request.exceptAddresses,
                              request.fromUserInterface);
        } catch (const Ezo& error) {
            // All three conditions must allow the second round: 5030050 with a fallback named goes
            // on, while 5030063, or any failure of the fallback itself, is thrown to the caller.
            if (isFallbackAttempt || fallbackName.empty() || !allowsFallback(error.getCode()))
                throw;
            LOG_INFO("Configuration %s failed with %u, loading its fallback %s", request.name.c_str(),
                     error.getCode(), fallbackName.c_str());
        }
        isFallbackAttempt = true;
        // This changes the caller's request, so the history entry written after the load names the
        // configuration that was really built.
        request.name = fallbackName;
        // The bar drops to 5 and then jumps to 20, since the second round finds the proxy detected
        // and the catalogue fetched and skips the steps at 10 and 15.
        request.progress->setProgress(kFallbackProgress, kTryingFallbackText);
        services.fallbackPause(kFallbackPauseMs);
    }
}

void ProxyClient::detectProxyOnce(const LoadRequest& request) {
    // Settings synchronisation detects it too, possibly on another thread.
    if (proxyDetected.exchange(true))
        return;
    LOG_INFO("Checking Proxy");
    request.progress->setProgress(kProxyProgress, kDetectingProxyText);
    setTrayTooltip(FormatResourceString(kDetectingProxyTooltip).c_str());
    applyMachineProxy(request.host.c_str());
    setTrayTooltip(FormatResourceString(kIdleTooltip).c_str());
}

void ProxyClient::fetchCatalogueOnce(ConfigurationFetcher& fetcher, const LoadRequest& request,
                                     ByteBuffer& reply) {
    if (catalogueFetched)
        return;
    request.progress->setProgress(kCatalogueProgress, kRequestingCatalogueText);
    fetcher.requestFile(request.host, request.port, kCataloguePath, &reply, userAgent, kCatalogueTimeoutMs);
    ByteBufferInputInterface input(&reply);
    // Only codes the program does not know yet are taken.
    EzoMessageCatalog::instance().load(input, false, false);
    // Set only after the catalogue was read: if the fetch or the reading throws, the flag stays
    // clear and the next load tries again.
    catalogueFetched = true;
    // Emptied only now, because the reader above borrows these bytes. The configuration goes into
    // the same buffer, and leftover bytes could hide an empty reply from the length test in
    // fetchConfiguration.
    reply.clear();
}

void ProxyClient::fetchConfiguration(ConfigurationFetcher& fetcher, const LoadRequest& request,
                                     ByteBuffer& reply) {
    request.progress->setProgress(kConfigurationProgress, kRequestingConfigurationText);
    fetcher.requestConfiguration(request.host, request.port, request.name, &reply, userAgent,
                                 kConfigurationTimeoutMs);
    // An empty reply counts as a failure here, so initConfig is not called without a document.
    if (reply.getLength() == 0) {
        LOG_INFO("Load configuration failed. Probably probex scan detected rules no matched with server "
                 "settings");
        throw Ezo(session::kConfigurationEmpty);
    }
}
