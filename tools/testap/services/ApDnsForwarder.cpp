/*
 * Carries name queries from one connection to a loopback server over UDP and brings the answers
 * back. handle() sends each query from a socket of its own and queues it; the worker in serve()
 * waits on all queued sockets, then answers each query or gives it up at its deadline. The mutex
 * guards the queue and the stop flag, and the waker breaks the worker's wait when either changes.
 * Queued queries hold plain pointers to the connection, so stop() has to run before the connection
 * goes away.
 */
#include "testap/services/ApDnsForwarder.h"

#include "base/log/Logger.h"
#include "platform/net/Datagram.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketPoll.h"
#include "platform/system/Clock.h"
#include "testap/ApConnection.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace testap {

namespace {

constexpr size_t kMaxDatagram = 65536;

// The address is in network order, so its first byte in memory is the leading octet on any host:
// 127 for 127.0.0.1.
bool isLoopback(uint32_t networkAddress) {
    uint8_t first = 0;
    std::memcpy(&first, &networkAddress, 1);
    return first == 127;
}

// Lays the port out high byte first whatever the host's byte order: 53 is stored as 00 35.
uint16_t networkPort(uint16_t port) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xFF)};
    uint16_t out = 0;
    std::memcpy(&out, bytes, 2);
    return out;
}

} // namespace

ApDnsForwarder::ApDnsForwarder(Config config) : config(std::move(config)) {
    worker = std::thread([this] { serve(); });
}

ApDnsForwarder::~ApDnsForwarder() {
    stop();
}

ApServiceFactory ApDnsForwarder::factory(Config config, std::function<void(ApDnsForwarder*)> created) {
    return [config, created]() -> std::unique_ptr<ApService> {
        auto forwarder = std::make_unique<ApDnsForwarder>(config);
        if (created)
            created(forwarder.get());
        return forwarder;
    };
}

bool ApDnsForwarder::serverFor(uint8_t kind, platform::Ipv4Endpoint& server) const {
    // Any kind other than DNS picks the WINS address at first; the test below then turns unknown
    // kinds away.
    const std::string& address = kind == kKindDns ? config.dnsAddress : config.winsAddress;
    if ((kind != kKindDns && kind != kKindWins) || !platform::parseIpv4(address, server.address) ||
        !isLoopback(server.address))
        return false;
    server.port = networkPort(kind == kKindDns ? config.dnsPort : config.winsPort);
    return true;
}

bool ApDnsForwarder::handle(ApConnection& connection, const ApRecord& record) {
    if (record.type != record::kDnsQuery || record.channel == 0)
        return false;
    platform::Ipv4Endpoint server;
    // A query needs its kind byte and at least one byte of message.
    if (record.payload.size() < 2 || !serverFor(record.payload[0], server)) {
        connection.sendAlert(record.channel, kNoResponse, "No name server for this query");
        return true;
    }
    // Counted from before the send: whoever sees the query at the server sees its time running.
    const int64_t deadline = platform::Clock::current().monotonicMilliseconds() + config.timeoutMs;
    uint32_t error = 0;
    // A socket per query ties an answer to its channel without parsing the message, even when two
    // queries carry the same DNS id.
    const int socket = platform::createUdpSocket(error);
    if (socket == platform::kInvalidSocket ||
        platform::sendDatagram(socket, record.payload.data() + 1, record.payload.size() - 1, server, error) <
            0) {
        platform::closeSocket(socket);
        connection.sendAlert(record.channel, kNoResponse, "Could not reach the name server");
        return true;
    }
    {
        std::lock_guard lock(mutex);
        // stop() may have run during the send. The worker would then never serve this query, so
        // its socket is closed here and no answer is sent.
        if (stopping) {
            platform::closeSocket(socket);
            return true;
        }
        queries.push_back(Query{&connection, record.channel, socket, server, deadline});
    }
    wake.signal();
    return true;
}

void ApDnsForwarder::stop() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.signal();
    // The worker cannot join itself, so a stop() from its own thread skips the join. A second call
    // finds nothing to join.
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
        worker.join();
    std::lock_guard lock(mutex);
    // Queries still pending are dropped without an alert; only their sockets are closed.
    while (!queries.empty())
        finish(0);
}

// Later queries move down one place, so a loop over the queue must stay at the same index
// afterwards, and references into the queue no longer hold.
void ApDnsForwarder::finish(size_t index) {
    platform::closeSocket(queries[index].socket);
    queries.erase(queries.begin() + static_cast<std::ptrdiff_t>(index));
}

void ApDnsForwarder::serve() {
    std::vector<uint8_t> answer(kMaxDatagram);
    std::vector<int> sockets;
    std::vector<bool> ready;
    for (;;) {
        // Stays -1 while nothing is queued. Otherwise it becomes the shortest time left: 500 ms
        // and 200 ms give 200, and an overdue query gives 0.
        int64_t wait = -1;
        {
            // Cleared before the sockets are taken: a query queued from now on wakes the wait.
            wake.clear();
            std::lock_guard lock(mutex);
            if (stopping)
                return;
            sockets.clear();
            const int64_t current = platform::Clock::current().monotonicMilliseconds();
            for (const Query& query : queries) {
                sockets.push_back(query.socket);
                const int64_t left = std::max<int64_t>(0, query.deadline - current);
                wait = wait < 0 ? left : std::min(wait, left);
            }
        }
        uint32_t error = 0;
        // Runs without the mutex, so handle() can queue queries meanwhile. The time is capped
        // because the parameter is an int.
        const platform::WaitResult result = platform::waitAnyReadable(
            sockets, ready, static_cast<int>(std::min<int64_t>(wait, INT_MAX)), &wake, error);
        if (result == platform::WaitResult::Failed) {
            LOG_ERROR("testap DNS forwarder: wait failed with %u", static_cast<unsigned>(error));
            return;
        }
        std::lock_guard lock(mutex);
        if (stopping)
            return;
        const int64_t current = platform::Clock::current().monotonicMilliseconds();
        for (size_t i = 0; i < queries.size();) {
            Query& query = queries[i];
            // The queue may have grown during the wait, so positions in it need not match the
            // polled list. A socket that was not polled counts as not readable until the next
            // round.
            const auto polled = std::find(sockets.begin(), sockets.end(), query.socket);
            const bool readable = result == platform::WaitResult::Ready && polled != sockets.end() &&
                                  ready[polled - sockets.begin()];
            if (readable) {
                platform::Ipv4Endpoint from;
                bool truncated = false;
                const int got = platform::receiveDatagram(query.socket, answer.data(), answer.size(), from,
                                                          truncated, error);
                // Only the server asked may answer; anything else is dropped.
                if (got >= 0 && from.address == query.server.address && from.port == query.server.port) {
                    if (truncated || static_cast<size_t>(got) > kMaxChannelPayload)
                        query.connection->sendAlert(query.channel, kNoResponse, "Answer too long");
                    else
                        query.connection->sendRecord(
                            query.channel, record::kDnsResponse,
                            std::vector<uint8_t>(answer.begin(), answer.begin() + got));
                    finish(i);
                    continue;
                }
            }
            // Reached also after a datagram from the wrong sender, so stray traffic cannot extend
            // a deadline. A valid answer that is already readable is taken above even when the
            // deadline has passed.
            if (current >= query.deadline) {
                query.connection->sendAlert(query.channel, kNoResponse, "No response from name server");
                finish(i);
                continue;
            }
            ++i;
        }
    }
}

} // namespace testap
