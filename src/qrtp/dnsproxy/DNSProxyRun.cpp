#include "qrtp/dnsproxy/DNSProxy.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/text/SystemErrorText.h"
#include "base/threads/ScopedLock.h"
#include "platform/net/Datagram.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/net/SocketPoll.h"
#include "platform/system/Clock.h"
#include "qrtp/dnsproxy/DnsQueryHeader.h"
#include "qrtp/dnsproxy/LocalAddresses.h"
#include "qrtp/engine/QRTPChannel.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/record/QRTPErrors.h"

#include <algorithm>

namespace {

constexpr uint32_t kCannotReceive = 5030132;
constexpr uint32_t kNetworkReset = 10052;
constexpr int kPollMs = 1000;
// Redirect header and DNS header.
constexpr size_t kMinimumQuery = 32;
// How long the end waits for the engine to report a closed channel.
constexpr int64_t kDisconnectWaitMs = 10000;

} // namespace

void DNSProxy::run() {
    setName("DNSProxy");
    std::vector<int> sockets;
    std::vector<bool> ready;
    for (;;) {
        try {
            if (!pass(sockets, ready))
                break;
        } catch (const Ezo& error) {
            postAlert(error);
        }
    }
    finishPending();
}

bool DNSProxy::pass(std::vector<int>& sockets, std::vector<bool>& ready) {
    sockets.assign(1, listenSocket);
    if (directSocket != platform::kInvalidSocket)
        sockets.push_back(directSocket);
    uint32_t error = 0;
    const platform::WaitResult result = platform::waitAnyReadable(sockets, ready, kPollMs, &wake, error);
    if (stopped)
        return false;
    // A sweep that is due comes before the datagram: a query answered after a request's time-out
    // follows that request's give-up. A clock that went back (another one installed) sweeps at
    // once too.
    const int64_t now = platform::Clock::current().monotonicMilliseconds();
    if (now - lastSweep > SWEEP_INTERVAL_MS || now < lastSweep)
        sweep();
    switch (result) {
    case platform::WaitResult::Woken:
        wake.clear();
        if (stopped)
            return false;
        break;
    case platform::WaitResult::TimedOut:
        break;
    case platform::WaitResult::Failed:
        throw Ezo(qrtp::kInternalError);
    case platform::WaitResult::Ready:
        if (ready[0]) {
            if (!receive(listenSocket, true))
                return false;
        } else if (sockets.size() > 1 && ready[1]) {
            if (!receive(directSocket, false))
                return false;
        }
        break;
    }
    return true;
}

bool DNSProxy::receive(int socket, bool fromListener) {
    platform::Ipv4Endpoint from;
    bool truncated = false;
    uint32_t error = 0;
    const int received =
        platform::receiveDatagram(socket, buffer.data(), BUFFER_SIZE, from, truncated, error);
    if (received < 0) {
        if (stopped)
            return false;
        if (error == qrtp::kWouldBlock)
            return true;
        // Made again when needed.
        platform::closeSocket(directSocket);
        directSocket = platform::kInvalidSocket;
        if (error == kNetworkReset) {
            LOG_CATEGORY(0x01, LOG_LEVEL_DEBUG, "DNS Proxy received a Network Reset, %s",
                         systemErrorText(error).c_str());
            return true;
        }
        if (error == qrtp::kConnectionReset) {
            LOG_CATEGORY(0x01, LOG_LEVEL_DEBUG, "DNS Proxy received a Connection Reset, %s",
                         systemErrorText(error).c_str());
            return true;
        }
        throw Ezo(kCannotReceive, "Error", systemErrorText(error));
    }
    const size_t length = static_cast<size_t>(received);
    // A short datagram is dropped on its own: joining it to the next one would make one message
    // of two.
    if (length < (fromListener ? kMinimumQuery : DNS_HEADER_SIZE) || truncated) {
        LOG_WARNING("--Ignored DNS request as no valid request data received. tried:%d, type:%s", 1,
                    fromListener ? "local listen DNS socket" : "broadcast DNS socket");
        return true;
    }
    buffer[length] = 0;
    if (!fromListener) {
        handleDirectAnswer(from, length);
        return true;
    }
    if (isLocalSender(from.address))
        handleClientRequest(from, length);
    return true;
}

bool DNSProxy::isLocalSender(uint32_t address) {
    if (address == loopbackNetworkAddress() ||
        std::find(localAddressCache.begin(), localAddressCache.end(), address) != localAddressCache.end())
        return true;
    if (!localAddresses.isLocalAddress(platform::addressFromNetwork(address)))
        return false;
    localAddressCache.push_back(address);
    return true;
}

bool DNSProxy::isBroadcast(uint32_t address) {
    if (platform::addressFromNetwork(address) == 0xFFFFFFFF ||
        std::find(broadcastCache.begin(), broadcastCache.end(), address) != broadcastCache.end())
        return true;
    if (!localAddresses.isLocalBroadcastAddress(address))
        return false;
    broadcastCache.push_back(address);
    return true;
}

void DNSProxy::sweep() {
    const int64_t now = platform::Clock::current().monotonicMilliseconds();
    ScopedLock guard(&mutex);
    for (auto it = pending.begin(); it != pending.end();) {
        PendingRequest& request = **it;
        if (request.state == PendingRequest::State::Gone) {
            it = pending.erase(it);
            continue;
        }
        if (request.state == PendingRequest::State::Sent && now - request.time > REQUEST_TIMEOUT_MS) {
            if (request.direct) {
                it = pending.erase(it);
                continue;
            }
            // The engine reports the disconnect; a later sweep removes the request.
            closeRequestChannel(request);
        }
        ++it;
    }
    lastSweep = now;
}

void DNSProxy::finishPending() {
    ScopedLock guard(&mutex);
    for (;;) {
        PendingRequest* waiting = nullptr;
        for (auto it = pending.begin(); it != pending.end() && waiting == nullptr;) {
            if ((*it)->channel == nullptr) {
                it = pending.erase(it);
                continue;
            }
            waiting = it->get();
        }
        if (waiting == nullptr)
            break;
        closeRequestChannel(*waiting);
        guard.unlock();
        const bool gone = waiting->done.wait(kDisconnectWaitMs);
        guard.relock(&mutex);
        // No engine left but the channel: its disconnect is being reported; wait for the rest.
        if (!gone && waiting->channel != nullptr && waiting->engine == nullptr)
            continue;
        if (!gone && waiting->channel != nullptr) {
            // The engine never reported it: it must not call this proxy any more.
            LOG_WARNING("DNS Proxy gave up waiting for channel %u",
                        static_cast<unsigned>(waiting->channel->id));
            QRTPChannelEngine* engine = waiting->engine;
            QRTPChannel* channel = waiting->channel;
            // Without the lock: the detach waits for a callback of this request, which takes it;
            // the reference keeps the channel meanwhile.
            engine->addChannelRef(channel);
            guard.unlock();
            engine->detachReceiver(channel);
            engine->releaseChannelRef(channel);
            guard.relock(&mutex);
            if (waiting->engine == engine) { // not reported gone meanwhile
                waiting->receiver.setChannel(nullptr);
                waiting->channel = nullptr;
                waiting->engine = nullptr;
                guard.unlock();
                try {
                    releaseChannelEngine(engine);
                } catch (const Ezo&) {
                }
                guard.relock(&mutex);
            }
        }
        pending.remove_if(
            [&](const std::unique_ptr<PendingRequest>& request) { return request.get() == waiting; });
    }
}
