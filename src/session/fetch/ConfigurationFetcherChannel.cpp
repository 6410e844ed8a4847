/*
 * Opens, uses and ends the channel that one request of a fetch runs on, and turns the stored
 * result into a normal return or an Ezo. openRequestChannel clears the state shared with the
 * engine's callbacks, sendRecord writes to the channel, and throwStoredOutcome reads the error
 * kept under errorLock. A request that succeeds ends in closeRequestChannel; one that throws goes
 * through fail, which gives back what is still held and then throws itself.
 */
#include "base/log/Logger.h"
#include "qrtp/engine/QRTPChannel.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/record/QRTPErrors.h"
#include "session/SessionErrors.h"
#include "session/fetch/ConfigurationFetcher.h"
#include "session/hub/ProxyClient.h"

namespace {

// The engine reports a closed channel at its next pass; only a prompt still holding the channel
// keeps it longer.
constexpr int64_t kDisconnectWaitMs = 10000;

} // namespace

void ConfigurationFetcher::openRequestChannel(const std::string& host, uint16_t port) {
    while (disconnected.wait(0)) {
        // A disconnect left over from a request that gave up waiting for it.
    }
    // Cleared before the channel opens: a signal or error the new channel had already reported
    // would be lost here.
    signals.reset();
    {
        std::lock_guard<std::mutex> guard(errorLock);
        error = Ezo();
        hasError = false;
    }
    syncAckStatus = 0;
    promptEnded = false;
    // An engine already held is reused; host and port count only when there is none.
    if (engine == nullptr)
        engine = getChannelEngine(host, port, true);
    requestChannel = engine->openChannel(this, __FILE__, __LINE__);
}

void ConfigurationFetcher::sendRecord(uint8_t type, const uint8_t* payload, int length) {
    if (engine->sendQRTPRecord(requestChannel, payload, length, type) < length)
        throw Ezo(qrtp::kSendFailed);
}

void ConfigurationFetcher::throwStoredOutcome(WaitResult result) {
    if (result != WaitResult::Complete)
        throw Ezo(session::kFetchTimeout);
    std::lock_guard<std::mutex> guard(errorLock);
    if (hasError)
        throw Ezo(error);
}

void ConfigurationFetcher::closeRequestChannel() {
    // The member is emptied first, so that a throw below leaves fail no channel to close a second
    // time.
    QRTPChannel* channel = requestChannel;
    requestChannel = nullptr;
    engine->closeChannel(channel);
    if (!disconnected.wait(kDisconnectWaitMs)) {
        LOG_WARNING("Configuration channel not reported closed within %lld ms; detached",
                    static_cast<long long>(kDisconnectWaitMs));
        engine->detachReceiver(channel);
    }
    // Likewise the engine: it is released once, even if the release throws into fail.
    QRTPChannelEngine* held = engine;
    engine = nullptr;
    releaseChannelEngine(held);
}

bool ConfigurationFetcher::shouldLogOff(const std::string& host, uint16_t port) {
    // A session that a loaded configuration still uses is not this fetch's to end.
    auto* client = dynamic_cast<ProxyClient*>(authListener);
    return client != nullptr && client->findServerEntry(host.c_str(), port) == nullptr;
}

void ConfigurationFetcher::fail(const std::string& host, uint16_t port, const Ezo& raised,
                                const std::string& what) {
    const Ezo failure(raised);
    try {
        if (requestChannel != nullptr) {
            if (shouldLogOff(host, port))
                engine->sendLogoffRequest();
            closeRequestChannel();
        } else if (engine != nullptr) {
            QRTPChannelEngine* held = engine;
            engine = nullptr;
            releaseChannelEngine(held);
        }
    } catch (const Ezo& cleanup) {
        LOG_DEBUG("Closing the configuration channel failed (%u)", static_cast<unsigned>(cleanup.getCode()));
    }
    engine = nullptr;
    setReply(nullptr);
    if (failure.getCode() == session::kNoSuchConfiguration)
        throw Ezo(session::kConfigurationNotFound, "configuration", what);
    throw failure;
}
