/*
 * Brings answers back to the program that asked, from two sources: datagrams from servers asked
 * directly, and records or reports from the query channels on the engine thread. Either way the
 * pending request is found under the mutex, the driver is told which server the answer should seem
 * to come from, and the answer leaves through the listening socket. A direct request is erased as
 * soon as its answer matches. A channel's request stays listed as Answered until the channel's
 * disconnect marks it Gone.
 */
#include "qrtp/dnsproxy/DNSProxy.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/threads/ScopedLock.h"
#include "platform/net/Datagram.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "qrtp/dnsproxy/DnsAnswerSource.h"
#include "qrtp/dnsproxy/DnsQueryHeader.h"
#include "qrtp/engine/QRTPChannel.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/record/QRTPRecordTypes.h"

#include <utility>

namespace {

constexpr uint32_t kNoNameServerResponse = 1032067;
constexpr uint16_t kDnsPort = 53;

const char* kindName(uint16_t serverPort) {
    return serverPort == kDnsPort ? "DNS" : "WINS";
}

} // namespace

// Direct requests and those already gone have a null channel, so an open channel matches just its
// own request.
DNSProxy::PendingRequest* DNSProxy::findByChannel(QRTPChannel* channel) {
    for (const std::unique_ptr<PendingRequest>& request : pending)
        if (request->channel == channel)
            return request.get();
    return nullptr;
}

// Matches the datagram against the waiting direct requests by identifier and by sender. One that
// fits none of them is dropped without a word.
void DNSProxy::handleDirectAnswer(const platform::Ipv4Endpoint& from, size_t length) {
    uint8_t* answer = buffer.data();
    const uint16_t id = dnsMessageId(answer);
    ScopedLock guard(&mutex);
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        PendingRequest& request = **it;
        if (!request.direct || request.state != PendingRequest::State::Sent || request.directId != id ||
            !isAnswerSource(from, {request.serverAddress, platform::portToNetwork(request.serverPort)},
                            request.broadcast, localAddresses))
            continue;
        // The query went out under an identifier of the proxy's own, so the program's is put back:
        // asked as 0x1234 and sent as 0xBEEF, the answer arrives as 0xBEEF and leaves as 0x1234.
        setDnsMessageId(answer, request.queryId);
        if (request.serverPort == kDnsPort)
            clearDnsAuthorityFlags(answer);
        // Has to come before the send, or the program would see the answer coming from the proxy's
        // own address.
        addIncomingUdpAddress(listenAddress, listenPort, request.serverAddress, request.serverPort,
                              request.clientAddress, request.clientPort);
        uint32_t error = 0;
        if (platform::sendDatagram(listenSocket, answer, length, request.from, error) ==
            static_cast<int>(length)) {
            const uint32_t server = platform::addressFromNetwork(from.address);
            LOG_CATEGORY(0x01, LOG_LEVEL_DEBUG, "[run] %s response received from %hu.%hu.%hu.%hu for %s ",
                         kindName(request.serverPort), static_cast<unsigned short>(server >> 24),
                         static_cast<unsigned short>(server >> 16 & 0xFF),
                         static_cast<unsigned short>(server >> 8 & 0xFF),
                         static_cast<unsigned short>(server & 0xFF), request.name.c_str());
        }
        // Erased even if the send failed. Both request and the iterator are dead after this, hence
        // the immediate return.
        pending.erase(it);
        return;
    }
}

void DNSProxy::receivedQRTPRecord(QRTPChannel* channel, const uint8_t* payload, int length, uint8_t type) {
    // Authentication messages are passed on without touching the request, which goes on waiting
    // for its answer.
    if (type == QRTP_RECORD_AUTH_REQUEST || type == QRTP_RECORD_AUTH_CHALLENGE) {
        postAuthMessage(type, channel->engine, channel, payload, length);
        return;
    }
    if (type != QRTP_RECORD_DNS_RESPONSE)
        return;
    // Held to the end, so that closeSockets cannot close the listening socket between the test
    // below and the send.
    ScopedLock guard(&mutex);
    PendingRequest* request = findByChannel(channel);
    if (request == nullptr)
        return;
    // Only a request in state Sent gets its answer passed on; a second response finds it Answered
    // and is not sent.
    if (request->state == PendingRequest::State::Sent && listenSocket != platform::kInvalidSocket &&
        length > 0) {
        addIncomingUdpAddress(listenAddress, listenPort, request->serverAddress, request->serverPort,
                              request->clientAddress, request->clientPort);
        uint32_t error = 0;
        if (platform::sendDatagram(listenSocket, payload, static_cast<size_t>(length), request->from,
                                   error) == length) {
            LOG_CATEGORY(0x01, LOG_LEVEL_DEBUG, "[Received QRTP Record] %s response received from %s for %s ",
                         kindName(request->serverPort), serverHost.c_str(), request->name.c_str());
            counters.addBytesReceived(static_cast<uint64_t>(length));
        }
    }
    // Reached even when nothing was sent: one response, usable or not, finishes the request.
    closeRequestChannel(*request);
}

void DNSProxy::onChannelError(QRTPChannel* channel, const Ezo& error) {
    Ezo alert(error);
    {
        ScopedLock guard(&mutex);
        PendingRequest* request = findByChannel(channel);
        if (request == nullptr)
            return;
        // The name and kind of the query are known only here, so they are added while the request
        // is still under the lock.
        if (alert.getCode() == kNoNameServerResponse) {
            alert.addDetail("query", request->name);
            alert.addDetail("type", request->serverPort == kDnsPort ? "dns" : "wins");
        }
        closeRequestChannel(*request);
    }
    // Posted after the inner block has let the mutex go, so it is not held during the call.
    postAlert(alert);
}

// Works in two locked steps with the engine's release between them. Taking the engine out first
// makes closeRequestChannel leave the channel alone from then on.
void DNSProxy::onChannelDisconnect(QRTPChannel* channel) {
    QRTPChannelEngine* engine = nullptr;
    {
        ScopedLock guard(&mutex);
        PendingRequest* request = findByChannel(channel);
        if (request == nullptr)
            return;
        // The channel stays set, so the end still waits for this report.
        engine = std::exchange(request->engine, nullptr);
    }
    // Given back before the request is reported gone: once it is, stop() may return and the proxy
    // go while this thread would still be inside it.
    if (engine != nullptr) {
        // A failed release is swallowed, because the request must still be marked Gone and its
        // semaphore posted for whoever waits on it.
        try {
            releaseChannelEngine(engine);
        } catch (const Ezo&) {
        }
    }
    ScopedLock guard(&mutex);
    // Looked up again, since the lock was let go in between.
    if (PendingRequest* request = findByChannel(channel)) {
        request->channel = nullptr;
        request->state = PendingRequest::State::Gone;
        request->done.post();
    }
}
