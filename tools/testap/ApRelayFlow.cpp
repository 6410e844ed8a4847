/*
 * Moves data between one client channel and its target socket. Client data is written straight to
 * the socket, while target data is read into a shared buffer and queued as records through
 * deliver(). TCP and UDP differ in how they block, what ends them and whether activity is timed.
 * deliver() and end() share a mutex and the ended flag, which settles whether a record may still
 * go out on the channel.
 */
#include "testap/ApRelayFlow.h"

#include "base/Logger.h"
#include "base/SystemErrorText.h"
#include "platform/Clock.h"
#include "platform/Datagram.h"
#include "platform/Socket.h"
#include "platform/SocketBind.h"
#include "platform/SocketIo.h"
#include "platform/SocketOptions.h"
#include "testap/ApConnection.h"
#include "testap/ApRecord.h"

namespace testap {

namespace {

// A target that keeps sending still leaves the relay thread to its other flows now and then.
constexpr int kReadsPerTurn = 4;
constexpr int kDatagramsPerTurn = 16;
constexpr uint32_t kWouldBlock = 10035;

int64_t now() {
    return platform::Clock::current().monotonicMilliseconds();
}

std::string endpointText(const platform::Ipv4Endpoint& endpoint) {
    return platform::ipv4Text(endpoint.address) + ":" +
           std::to_string(platform::portFromNetwork(endpoint.port));
}

} // namespace

// Protocol 2 makes a UDP flow and any other value a TCP one. On failure the result is null and
// error says why.
std::shared_ptr<ApRelayFlow> ApRelayFlow::open(uint16_t channel, uint8_t protocol,
                                               const platform::Ipv4Endpoint& target,
                                               const ApRelayOptions& options, uint32_t& error) {
    const bool udp = protocol == 2;
    const int socket = udp ? platform::createUdpSocket(error) : platform::createTcpSocket(error);
    if (socket == platform::kInvalidSocket)
        return nullptr;
    if (udp) {
        // Lets the receive loop stop when no datagram is left instead of holding up the other
        // flows.
        error = platform::setNonBlocking(socket, true);
    } else {
        error = platform::connectWithTimeout(socket, target, options.connectTimeoutMs);
        // Bounds how long a target that stopped reading can block toTarget(), which runs on the
        // connection's thread.
        if (error == 0)
            error = platform::setSocketTimeouts(socket, options.targetSendTimeoutMs, 0);
        if (error == 0)
            platform::setTcpNoDelay(socket); // small answers should not wait for more
    }
    // No flow object owns the socket yet, so it has to be closed here.
    if (error != 0) {
        platform::closeSocket(socket);
        return nullptr;
    }
    return std::shared_ptr<ApRelayFlow>(new ApRelayFlow(channel, udp, socket, target));
}

// Activity starts at creation, so a UDP flow that never sees a datagram still gets the full idle
// time.
ApRelayFlow::ApRelayFlow(uint16_t channel, bool udp, int socket, const platform::Ipv4Endpoint& target)
    : channelId(channel), udp(udp), fd(socket), target(target), lastActive(now()) {}

// Runs when the last shared pointer goes. The relay thread's own list holds one too, so the
// descriptor cannot be reused for another socket while it is being polled.
ApRelayFlow::~ApRelayFlow() {
    platform::closeSocket(fd);
}

// TCP blocks until all bytes are sent or the send fails, and a failure is final for the flow. UDP
// returns true even when the datagram was dropped.
bool ApRelayFlow::toTarget(const std::vector<uint8_t>& payload, uint32_t& error) {
    if (!udp) {
        error = platform::sendAll(fd, payload.data(), payload.size());
        return error == 0;
    }
    // Counted before sending, so an attempt that fails also keeps the flow from going idle.
    lastActive = now();
    uint32_t sendError = 0;
    if (platform::sendDatagram(fd, payload.data(), payload.size(), target, sendError) < 0)
        LOG_WARNING("testap relay: datagram of %zu bytes on channel %u to %s dropped: %s", payload.size(),
                    static_cast<unsigned>(channelId), endpointText(target).c_str(),
                    systemErrorText(sendError).c_str());
    error = 0;
    return true;
}

ApRelayFlow::Read ApRelayFlow::fromTarget(ApConnection& connection, std::vector<uint8_t>& buffer) {
    return udp ? datagramFromTarget(connection, buffer) : streamFromTarget(connection, buffer);
}

// Closed and Failed win over data delivered earlier in the same call; that data is already queued,
// so the CLOSE follows it. Running out of data returns Data if an earlier pass got some, otherwise
// Nothing.
ApRelayFlow::Read ApRelayFlow::streamFromTarget(ApConnection& connection, std::vector<uint8_t>& buffer) {
    const size_t capacity = buffer.size();
    Read result = Read::Nothing;
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        uint32_t error = 0;
        const int got = platform::receiveNow(fd, buffer.data(), capacity, error);
        if (got == 0)
            return Read::Closed;
        if (got < 0) {
            if (error == kWouldBlock)
                return result;
            LOG_INFO("testap relay: reading the target of channel %u failed: %s",
                     static_cast<unsigned>(channelId), systemErrorText(error).c_str());
            return Read::Failed;
        }
        // Sized to what was read without copying; a full read needs no refill afterwards.
        buffer.resize(static_cast<size_t>(got));
        deliver(connection, buffer);
        buffer.resize(capacity);
        result = Read::Data;
        // A short read suggests the socket is drained, which saves a call that would find nothing.
        // With a capacity of 1000, a read of 300 sends one record of 300 bytes and stops; a read
        // of 1000 tries again.
        if (static_cast<size_t>(got) < capacity)
            break;
    }
    return result;
}

ApRelayFlow::Read ApRelayFlow::datagramFromTarget(ApConnection& connection, std::vector<uint8_t>& buffer) {
    const size_t capacity = buffer.size();
    for (int turn = 0; turn < kDatagramsPerTurn; ++turn) {
        platform::Ipv4Endpoint from;
        bool truncated = false;
        uint32_t error = 0;
        const int got = platform::receiveDatagram(fd, buffer.data(), capacity, from, truncated, error);
        // Nothing is returned even if datagrams were delivered before; the relay thread acts only
        // on Closed and Failed, so the difference has no effect there.
        if (got < 0) {
            if (error != kWouldBlock)
                LOG_INFO("testap relay: receiving on channel %u failed: %s", static_cast<unsigned>(channelId),
                         systemErrorText(error).c_str());
            return Read::Nothing; // UDP errors (an ICMP answer) do not end a flow
        }
        // The UDP socket is not connected, so datagrams from other senders can arrive. They are
        // dropped before lastActive is touched and cannot keep the flow open.
        if (from.address != target.address || from.port != target.port) {
            LOG_WARNING("testap relay: datagram from %s on channel %u is not from "
                        "its target; dropped",
                        endpointText(from).c_str(), static_cast<unsigned>(channelId));
            continue;
        }
        // A record stands for one whole datagram, so a cut one is dropped rather than passed on in
        // part.
        if (truncated) {
            LOG_WARNING("testap relay: datagram of %d bytes on channel %u does not "
                        "fit one record; dropped",
                        got, static_cast<unsigned>(channelId));
            continue;
        }
        if (got == 0) {
            LOG_INFO("testap relay: empty datagram on channel %u dropped", static_cast<unsigned>(channelId));
            continue;
        }
        lastActive = now();
        buffer.resize(static_cast<size_t>(got));
        deliver(connection, buffer);
        buffer.resize(capacity);
    }
    // Dropped datagrams used up passes as well; whatever is left in the socket is found by the
    // next poll.
    return Read::Data;
}

void ApRelayFlow::deliver(ApConnection& connection, const std::vector<uint8_t>& payload) {
    // Held across the send so that end() cannot slip in between the check and the queueing. The
    // mutex is not recursive, so sendRecord() must not call back into this flow.
    std::lock_guard lock(mutex);
    if (!ended)
        connection.sendRecord(channelId, record::kData, payload);
}

// Both threads may call this for the same flow, and the flag lets only the first through. The
// CLOSE is sent under the lock, so it comes after any data already queued and nothing follows it.
bool ApRelayFlow::end(ApConnection* connection, uint8_t reason) {
    std::lock_guard lock(mutex);
    if (ended)
        return false;
    ended = true;
    if (connection != nullptr)
        connection->closeChannel(channelId, reason);
    return true;
}

} // namespace testap
