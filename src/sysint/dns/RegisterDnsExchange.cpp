/*
 * Carries one DNS request to the server and its answer back over UDP. The request is encoded into
 * the object's own buffer and sent, then the same buffer is cleared and takes the reply, which is
 * decoded at the end. The socket is created on first use and stays open for further requests until
 * it is closed. Failures to create it, send or receive surface as Ezo errors.
 */
#include "sysint/dns/RegisterDns.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "platform/net/Datagram.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/system/Clock.h"
#include "qrtp/dns/DnsDump.h"
#include "qrtp/dns/DnsMessage.h"
#include "qrtp/dns/DnsWire.h"
#include "sysint/dns/RegisterDnsErrors.h"

#include <algorithm>

void RegisterDns::sendAndReceiveDnsPackage(DnsMessage& request, DnsMessage& reply) {
    if (socket == platform::kInvalidSocket) {
        uint32_t error = 0;
        socket = platform::createUdpSocket(error);
        if (socket == platform::kInvalidSocket)
            throw Ezo(sysint::kDnsNoSocket);
    }
    if (destination.address == 0) {
        if (serverAddress == kNoAddress)
            throw Ezo(sysint::kDnsNoServer);
        destination = {serverAddress, platform::portToNetwork(serverPort)};
    }
    // Counted from before the send: a fast answer may be waiting before the receive begins.
    const int64_t deadline = platform::Clock::current().monotonicMilliseconds() + answerTimeoutMs;
    sendRequest(request);
    receiveReply(request.header()->id, deadline);
    LOG_INFO("DNS response received:");
    dumpDnsMessage(data(), getLength());
    reply.decode(data(), getLength());
}

void RegisterDns::sendRequest(DnsMessage& request) {
    clear();
    request.encode(*this);
    LOG_INFO("DNS message sent:");
    dumpDnsMessage(data(), getLength());
    uint32_t error = 0;
    const int sent =
        platform::sendDatagram(socket, data(), static_cast<size_t>(getLength()), destination, error);
    // A partly sent datagram counts as a failure too. Closing here makes the next request start
    // with a new socket.
    if (sent != getLength()) {
        LOG_INFO("Could not send DNS request to server.");
        closeSocket();
        throw Ezo(sysint::kDnsSendFailed);
    }
}

void RegisterDns::receiveReply(uint16_t id, int64_t deadline) {
    clear();
    // The receive writes straight into the buffer's memory, so the full capacity must exist
    // beforehand; the length is set only once a reply is accepted.
    reserve(kBufferCapacity);
    platform::Clock& clock = platform::Clock::current();
    for (;;) {
        const int64_t remaining = deadline - clock.monotonicMilliseconds();
        uint32_t error = 0;
        if (remaining <= 0)
            break;
        // Waits only for what is left: with a time-out of 5000 ms and a stray datagram after 1200
        // ms, the next wait gets 3800 ms.
        const platform::WaitResult wait = platform::waitReadable(
            socket, static_cast<int>(std::min<int64_t>(remaining, answerTimeoutMs)), nullptr, error);
        // Goes back to the deadline check, which is what ends the loop.
        if (wait == platform::WaitResult::TimedOut)
            continue;
        if (wait != platform::WaitResult::Ready)
            break;
        platform::Ipv4Endpoint from;
        bool truncated = false;
        const int received =
            platform::receiveDatagram(socket, data(), kBufferCapacity, from, truncated, error);
        if (received < 0)
            break;
        if (!isReply(from, received, id))
            continue;
        // Tested after the sender and id, so an oversized stray datagram is skipped, while a
        // cut-off answer of the server ends the wait as no response.
        if (truncated)
            break;
        setLength(received);
        return;
    }
    LOG_INFO("Could not receive DNS response");
    throw Ezo(sysint::kDnsNoResponse);
}

// Only the server and port asked, with the request's id, may answer: anything else could be an
// off-path forgery or a late answer to an earlier request.
bool RegisterDns::isReply(const platform::Ipv4Endpoint& from, int received, uint16_t id) const {
    // The id is the first two bytes of a DNS message; the length test comes first so that a
    // shorter datagram is never compared by bytes it did not bring.
    return from.address == destination.address && from.port == destination.port && received >= 2 &&
           readDnsUInt16(data()) == id;
}

void RegisterDns::closeSocket() {
    platform::closeSocket(socket);
    socket = platform::kInvalidSocket;
}
