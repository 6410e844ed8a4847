/*
 * Takes a query the driver redirected from a program and chooses its route: an answer from the
 * local lookups, the Access Point through a channel, or the server the program addressed.
 * Forwarding that fails falls back to asking that server, unless the failure says the Access
 * Point's side has closed. The message is worked on in place in the shared buffer, behind its
 * redirect header. Requests sent by either remote route wait in the pending list, where the answer
 * handlers find them.
 */
#include "qrtp/dnsproxy/DNSProxy.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/threads/ScopedLock.h"
#include "driver/common/RedirectHeader.h"
#include "platform/net/Datagram.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/system/Clock.h"
#include "platform/tls/Crypto.h"
#include "qrtp/dnsproxy/DnsLocalAnswer.h"
#include "qrtp/dnsproxy/DnsName.h"
#include "qrtp/dnsproxy/DnsQueryHeader.h"
#include "qrtp/dnsproxy/DnsQueryQuestion.h"
#include "qrtp/engine/HeldChannelSend.h"
#include "qrtp/engine/QRTPChannel.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/tunnel/AlertListener.h"

namespace {

constexpr uint16_t kDnsServerPort = 53;
constexpr uint16_t kNetbiosPort = 137;
constexpr uint8_t kKindDns = 1;
constexpr uint8_t kKindWins = 2;

const char* serverKindName(uint16_t serverPort) {
    return serverPort == kDnsServerPort ? "DNS" : "WINS";
}

struct AddressBytes {
    unsigned short a, b, c, d;
};

AddressBytes addressBytes(uint32_t networkAddress) {
    const uint32_t host = platform::addressFromNetwork(networkAddress);
    return {static_cast<unsigned short>(host >> 24), static_cast<unsigned short>(host >> 16 & 0xFF),
            static_cast<unsigned short>(host >> 8 & 0xFF), static_cast<unsigned short>(host & 0xFF)};
}

} // namespace

void DNSProxy::handleClientRequest(const platform::Ipv4Endpoint& from, size_t length) {
    // Guarantees a whole DNS header behind the redirect header, and keeps the subtraction for
    // messageLength from wrapping.
    if (length < RedirectHeader::SIZE + DNS_HEADER_SIZE)
        return;
    const RedirectHeader header = RedirectHeader::read(buffer.data());
    if (!header.hasStandardForm())
        return;
    uint8_t* message = buffer.data() + RedirectHeader::SIZE;
    const size_t messageLength = length - RedirectHeader::SIZE;

    DnsQueryQuestion question;
    switch (question.read(message, messageLength)) {
    case DnsQueryQuestion::Read::NoName:
        return;
    case DnsQueryQuestion::Read::Incomplete:
        throw Ezo(qrtp::kOutOfMemory).addDetail("DNS_record_size", static_cast<int>(question.needed));
    case DnsQueryQuestion::Read::Complete:
        break;
    }

    // The Access Point's own name is never asked of the Access Point, whatever the type: the
    // answer is needed to reach it.
    bool mayForward = true;
    // Being the first branch, this also passes over the local lookups, so such a query goes to
    // sendDirectly. Either forwarding switch is enough to trigger it.
    if ((dnsForwarding || winsForwarding) && isServerHost(question.name)) {
        mayForward = false;
    } else if (question.qclass == DnsQueryQuestion::CLASS_IN && question.type == DnsQueryQuestion::TYPE_A) {
        uint32_t address = 0;
        if (matchLocalLookup(question.name.c_str(), &address)) {
            answerLocally(from, header, question, address, false);
            return;
        }
    } else if (question.qclass == DnsQueryQuestion::CLASS_IN && question.type == DnsQueryQuestion::TYPE_NB) {
        // The lookups are keyed by readable names, so the NetBIOS form is decoded first. An empty
        // result skips the lookup and the query goes on to a server.
        const std::string netbiosName = decodeNetbiosName(question.name);
        uint32_t address = 0;
        if (!netbiosName.empty() && matchLocalLookup(netbiosName.c_str(), &address)) {
            answerLocally(from, header, question, address, true);
            return;
        }
    }

    const bool netbios = header.remotePort == kNetbiosPort;
    const bool broadcast = netbios && isBroadcast(header.remoteAddress);
    // Port 53 follows the DNS switch and port 137 the WINS switch. A NetBIOS broadcast is sent
    // directly even with WINS forwarding on, and so is a query to another port.
    const bool forwarded = mayForward && ((dnsForwarding && header.remotePort == kDnsServerPort) ||
                                          (winsForwarding && netbios && !broadcast));
    if (forwarded) {
        try {
            forward(newRequest(from, header, question.name, false), message, messageLength);
            return;
        } catch (const Ezo& error) {
            if (alertListener != nullptr)
                alertListener->onAlert(error);
            // Ends the query unanswered; other failures fall through to the direct route. The
            // message is still as received then, because forward writes only to the byte in front
            // of it.
            if (error.getCode() == qrtp::kServerClosed)
                return;
        }
    }
    // A new request is needed even after a failed forward, which took ownership of the first one.
    sendDirectly(newRequest(from, header, question.name, broadcast), message, messageLength);
}

// Builds the answer over the query in the shared buffer and sends it back without asking a server.
// The driver is still given the server the program addressed, so that the answer seems to come
// from there.
void DNSProxy::answerLocally(const platform::Ipv4Endpoint& from, const RedirectHeader& header,
                             const DnsQueryQuestion& question, uint32_t address, bool netbios) {
    uint8_t* message = buffer.data() + RedirectHeader::SIZE;
    // Includes the room the constructor reserved behind the largest datagram, so the answer may
    // outgrow its query.
    const size_t capacity = buffer.size() - RedirectHeader::SIZE;
    const size_t length = netbios ? buildNetbiosAnswer(message, capacity, question, address)
                                  : buildDnsAddressAnswer(message, capacity, question, address);
    // No answer could be built; the program gets none and the query is not tried elsewhere.
    if (length == 0)
        return;
    addIncomingUdpAddress(listenAddress, listenPort, header.remoteAddress, header.remotePort,
                          header.localAddress, header.localPort);
    uint32_t error = 0;
    if (platform::sendDatagram(listenSocket, message, length, from, error) != static_cast<int>(length))
        return;
    if (netbios)
        LOG_CATEGORY(0x01, LOG_LEVEL_DEBUG, "WINS matched local record for %s ", question.name.c_str());
    else
        LOG_CATEGORY(0x01, LOG_LEVEL_DEBUG, "DNS matched local record for %s ", question.name.c_str());
}

// Seen from the program's side, remote is the server and local is the client. The request starts
// as Created and is not yet listed; the caller's route does that.
std::unique_ptr<DNSProxy::PendingRequest> DNSProxy::newRequest(const platform::Ipv4Endpoint& from,
                                                               const RedirectHeader& header,
                                                               const std::string& name, bool broadcast) {
    auto request = std::make_unique<PendingRequest>(*this);
    request->from = from;
    // Monotonic, so that setting the system clock does not change the request's age.
    request->time = platform::Clock::current().monotonicMilliseconds();
    request->serverAddress = header.remoteAddress;
    request->serverPort = header.remotePort;
    request->clientAddress = header.localAddress;
    request->clientPort = header.localPort;
    request->broadcast = broadcast;
    request->name = name;
    return request;
}

// Opens a channel of its own for the query and sends it to the Access Point. A throw before the
// request is listed destroys it; one after that leaves it listed with its channel closing, until
// the disconnect is reported.
void DNSProxy::forward(std::unique_ptr<PendingRequest> request, uint8_t* message, size_t length) {
    std::string host;
    uint16_t port = 0;
    {
        // Copied so that the mutex is free again while the engine is obtained.
        ScopedLock guard(&mutex);
        host = serverHost;
        port = serverPort;
    }
    QRTPChannelEngine* engine = getChannelEngine(host, port, false);
    // Held from the channel's opening: the engine reports the channel's end to this proxy under the
    // same lock.
    ScopedLock guard(&mutex);
    // Stays good after the std::move below, which hands over the pointer but leaves the object in
    // place. The channel's receiver and owner rely on that too.
    PendingRequest& forwarded = *request;
    try {
        forwarded.channel = engine->openChannel(&forwarded.receiver, __FILE__, __LINE__, true);
    } catch (const Ezo&) {
        guard.unlock(); // releasing the last user of an ended engine joins its thread
        releaseChannelEngine(engine);
        throw;
    }
    // From here the engine belongs to the request, and onChannelDisconnect releases it.
    forwarded.engine = engine;
    forwarded.channel->owner = &forwarded;
    // Listed before the send, because an answer is matched to its request through this list.
    pending.push_back(std::move(request));
    // The last byte of the redirect header carries the kind.
    message[-1] = forwarded.serverPort == kNetbiosPort ? kKindWins : kKindDns;
    // Sent before it is queued: the answer may come back before the send returns.
    forwarded.state = PendingRequest::State::Sent;
    // Queued with the lock let go (the engine thread takes it to deliver answers); the channel is
    // held meanwhile, and only this thread takes requests off the list.
    Ezo failure(qrtp::kServerClosed);
    // Starts one byte early to take in the kind: a 30-byte query goes out as 31 bytes.
    const int sent =
        HeldChannelSend::send(*this, engine, forwarded.channel, message - 1, static_cast<int>(length + 1),
                              QRTP_RECORD_DNS_QUERY, guard, &mutex, &failure);
    // Failure was set to kServerClosed beforehand, so a failed send that leaves it untouched is
    // handled below as a closed server. Another code is thrown on as it is, which lets the caller
    // try the direct route.
    if (sent < 0 && failure.getCode() != qrtp::kServerClosed) {
        closeRequestChannel(forwarded);
        throw failure;
    }
    if (sent < 1) {
        closeRequestChannel(forwarded);
        throw Ezo(qrtp::kServerClosed);
    }
    LOG_CATEGORY(0x01, LOG_LEVEL_DEBUG, "%s request forwarded to %s for %s ",
                 serverKindName(forwarded.serverPort), host.c_str(), forwarded.name.c_str());
    counters.addBytesSent(static_cast<uint64_t>(sent));
}

// May be called repeatedly for one request, for instance by an error after a response; the channel
// is asked to close just once. The request is not erased here.
void DNSProxy::closeRequestChannel(PendingRequest& request) {
    // Relies on the order in which the states are declared, so that a request never goes back from
    // Gone.
    if (request.state < PendingRequest::State::Answered)
        request.state = PendingRequest::State::Answered;
    // No engine: its disconnect is being reported already.
    if (request.channel == nullptr || request.closing || request.engine == nullptr)
        return;
    request.closing = true;
    request.engine->closeChannel(request.channel);
}

uint16_t DNSProxy::newDirectId() {
    // Unpredictable, so that only the server asked can answer; unique among the queries waiting.
    for (;;) {
        uint16_t id = 0;
        if (!platform::randomBytes(&id, sizeof id))
            throw Ezo(qrtp::kCannotListen, "random", "no random source");
        bool used = false;
        // A forwarded request keeps directId 0 without using it, so only direct ones count as
        // taking an identifier.
        for (const std::unique_ptr<PendingRequest>& request : pending)
            used = used || (request->direct && request->directId == id);
        if (!used)
            return id;
    }
}

// Sends the query to the server the program addressed, under a fresh identifier, and lists the
// request for handleDirectAnswer.
void DNSProxy::sendDirectly(std::unique_ptr<PendingRequest> request, uint8_t* message, size_t length) {
    ScopedLock guard(&mutex);
    request->direct = true;
    // Saved before the new identifier overwrites it in the message; the answer needs it back.
    request->queryId = dnsMessageId(message);
    request->directId = newDirectId();
    uint32_t error = 0;
    // Made for the first direct query and kept for the later ones.
    if (directSocket == platform::kInvalidSocket) {
        directSocket = platform::createUdpSocket(error);
        if (directSocket == platform::kInvalidSocket)
            throw Ezo(qrtp::kCannotListen);
        // NetBIOS name queries may go to a broadcast address.
        platform::setBroadcast(directSocket, true);
    }
    setDnsMessageId(message, request->directId);
    const platform::Ipv4Endpoint server{request->serverAddress, platform::portToNetwork(request->serverPort)};
    const int sent = platform::sendDatagram(directSocket, message, length, server, error);
    // The request was never listed, so it is destroyed on return and nothing waits for an answer.
    if (sent != static_cast<int>(length)) {
        LOG_CATEGORY(0x01, LOG_LEVEL_DEBUG, "%s request to %s failed with %u",
                     serverKindName(request->serverPort), platform::ipv4Text(request->serverAddress).c_str(),
                     static_cast<unsigned>(error));
        return;
    }
    const AddressBytes bytes = addressBytes(request->serverAddress);
    LOG_CATEGORY(0x01, LOG_LEVEL_DEBUG, "%s request forwarded to %hu.%hu.%hu.%hu for %s ",
                 serverKindName(request->serverPort), bytes.a, bytes.b, bytes.c, bytes.d,
                 request->name.c_str());
    request->state = PendingRequest::State::Sent;
    // Listing after the send loses no answer: handleDirectAnswer needs the mutex, which is held
    // until the request is in the list.
    pending.push_back(std::move(request));
}
