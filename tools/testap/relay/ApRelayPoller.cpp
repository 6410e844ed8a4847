#include "testap/relay/ApRelayPoller.h"

#include "base/log/Logger.h"
#include "base/text/SystemErrorText.h"
#include "platform/net/Datagram.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/system/Clock.h"
#include "testap/ApConnection.h"
#include "testap/record/ApRecord.h"
#include "testap/relay/ApRelay.h"
#include "testap/relay/ApRelayFlow.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace testap {

namespace {

// The client's output queue: targets are not read while it holds this much, so a fast download
// cannot pile up in memory while the client is behind.
constexpr size_t kMaxQueued = 2u << 20;
// One read of a TCP target: four full DATA records.
constexpr size_t kReadBytes = 4 * kMaxChannelPayload;
// Enough for one flow to fill the client's queue; bounds a turn when the connection has ended and
// takes nothing more.
constexpr int kRoundsPerTurn = static_cast<int>(kMaxQueued / kReadBytes);
constexpr int kDatagramsPerTurn = 16;

int64_t now() {
    return platform::Clock::current().monotonicMilliseconds();
}

std::string endpointText(const platform::Ipv4Endpoint& endpoint) {
    return platform::ipv4Text(endpoint.address) + ":" +
           std::to_string(platform::portFromNetwork(endpoint.port));
}

} // namespace

ApRelayPoller::ApRelayPoller(ApConnection& connection, const ApRelayOptions& options)
    : connection(connection), options(options), buffer(kReadBytes) {}

ApRelayPoller::~ApRelayPoller() {
    stop();
    connection.forgetDrainWaker(&waker);
}

void ApRelayPoller::serve(bool socketsReady) {
    {
        std::lock_guard lock(mutex);
        opening.swap(added);
        news.swap(scheduled);
        newsSignalled = false;
    }
    int64_t time = now();
    for (const std::shared_ptr<ApRelayFlow>& flow : opening)
        open(flow, time);
    opening.clear();
    for (const std::shared_ptr<ApRelayFlow>& flow : news) {
        if (active.count(flow.get()) != 0 && flow->relayed.target.connected())
            write(*flow, time);
        // Every hold comes with news of its flow.
        if (active.count(flow.get()) != 0 && flow->heldSince() >= 0)
            timed.insert(flow.get());
    }
    news.clear();
    events.setReading(roomToClient());
    if (socketsReady) {
        bool woken = false;
        if (!events.wait(0, ready, woken))
            throw std::runtime_error("waiting on the relay's targets failed");
        // Cleared only when signalled (a system call less per turn); news after this is served by
        // the next turn.
        if (woken)
            waker.clear();
        time = now();
        // The targets read longest ago go first: the turn stops reading once the client's queue is
        // full, and the event set reports ready targets in the same order each time, so the first
        // would otherwise take the whole connection from the others.
        ++turn;
        const auto readLast = [this](const ApRelayEvents::Ready& event) {
            const auto found = active.find(static_cast<ApRelayFlow*>(event.tag));
            return found == active.end() ? 0 : found->second->relayed.lastReadTurn;
        };
        std::stable_sort(ready.begin(), ready.end(),
                         [&](const ApRelayEvents::Ready& a, const ApRelayEvents::Ready& b) {
                             return readLast(a) < readLast(b);
                         });
        reading.clear();
        for (const ApRelayEvents::Ready& event : ready) {
            const auto found = active.find(static_cast<ApRelayFlow*>(event.tag));
            if (found == active.end())
                continue; // dropped earlier in this turn
            ApRelayFlow& flow = *found->second;
            if (!event.writable) {
                if (flow.relayed.reading)
                    reading.push_back(&flow);
            } else if (!flow.relayed.target.connected()) {
                connected(flow, time);
            } else {
                write(flow, time);
            }
        }
        readRounds(time);
    }
    endOverdue(time);
}

void ApRelayPoller::readRounds(int64_t time) {
    // One read of each flow per round, and rounds only while every flow's socket still gives a
    // full read: the flows share the connection by bytes. A flow whose socket ran dry is refilled
    // by its target's own thread, while a flow that has run long is refilled within the read (its
    // target's larger buffer moves on as the read opens the window); more rounds without the first
    // would hand the connection to the second. Reading each flow for as long as its socket held
    // data left some downloads at a quarter of the others' pace.
    for (int round = 0; round < kRoundsPerTurn && !reading.empty(); ++round) {
        size_t kept = 0;
        for (ApRelayFlow* flow : reading) {
            if (!roomToClient()) {
                events.setReading(false);
                return;
            }
            if (active.count(flow) == 0 || !flow->relayed.reading)
                continue; // ended in this turn
            flow->relayed.lastReadTurn = turn;
            if (read(*flow, time))
                reading[kept++] = flow;
        }
        if (kept < reading.size())
            return;
    }
}

void ApRelayPoller::open(const std::shared_ptr<ApRelayFlow>& flow, int64_t time) {
    if (flow->closedByClient())
        return; // closed before its target was asked for
    active.emplace(flow.get(), flow);
    ApRelayFlow::Relayed& relayed = flow->relayed;
    relayed.connectStart = relayed.lastActive = time;
    timed.insert(flow.get());
    const uint32_t error =
        flow->isUdp() ? relayed.target.openUdp() : relayed.target.openTcp(flow->endpoint());
    if (error != 0) {
        unreachable(*flow, error);
        return;
    }
    if (relayed.target.connected()) {
        connected(*flow, time);
        return;
    }
    relayed.watchingRoom = true;
    events.watchRoom(relayed.target.socket(), flow.get(), true);
}

void ApRelayPoller::connected(ApRelayFlow& flow, int64_t time) {
    ApRelayFlow::Relayed& relayed = flow.relayed;
    if (relayed.watchingRoom) {
        relayed.watchingRoom = false;
        events.watchRoom(relayed.target.socket(), &flow, false);
    }
    const uint32_t error = flow.isUdp() ? 0 : relayed.target.finishConnect();
    if (error != 0) {
        unreachable(flow, error);
        return;
    }
    if (!flow.isUdp())
        timed.erase(&flow); // no time-out until a hold
    if (flow.closedByClient()) {
        write(flow, time); // what the client sent before its close, then the end
        return;
    }
    LOG_INFO("testap relay: channel %u: %s %s relayed to %s", static_cast<unsigned>(flow.channel()),
             flow.isUdp() ? "UDP" : "TCP", flow.destination().c_str(), endpointText(flow.endpoint()).c_str());
    // The ACK is queued before the target's first bytes may be.
    connection.sendRecord(flow.channel(), record::kAck, {record::kConnectRequest});
    relayed.lastActive = time;
    relayed.reading = true;
    events.watchReading(relayed.target.socket(), &flow, true);
    write(flow, time);
}

bool ApRelayPoller::write(ApRelayFlow& flow, int64_t time) {
    ApRelayFlow::Relayed& relayed = flow.relayed;
    flow.take(relayed.out, relayed.datagrams);
    if (flow.isUdp()) {
        writeDatagrams(flow, time);
    } else {
        size_t written = 0;
        while (relayed.outOffset < relayed.out.size()) {
            uint32_t error = 0;
            const long sent = relayed.target.send(relayed.out.data() + relayed.outOffset,
                                                  relayed.out.size() - relayed.outOffset, error);
            if (sent < 0) {
                LOG_INFO("testap relay: writing to the target of channel %u failed: %s",
                         static_cast<unsigned>(flow.channel()), systemErrorText(error).c_str());
                finish(flow, 1);
                return false;
            }
            if (sent == 0)
                break;
            relayed.outOffset += static_cast<size_t>(sent);
            written += static_cast<size_t>(sent);
        }
        if (written > 0 && flow.sent(written))
            connection.resumeInput();
    }
    const bool left = relayed.outOffset < relayed.out.size();
    if (!left) {
        relayed.outOffset = 0;
        // Kept with its capacity, as the client's queue keeps the other one: a busy flow swaps
        // the two without allocating. Both stay within the queue's bound and one record.
        relayed.out.clear();
        if (flow.closedByClient()) {
            LOG_INFO("testap relay: flow on channel %u closed by the client",
                     static_cast<unsigned>(flow.channel()));
            drop(flow);
            return false;
        }
    }
    if (left != relayed.watchingRoom) {
        relayed.watchingRoom = left;
        events.watchRoom(relayed.target.socket(), &flow, left);
    }
    return true;
}

void ApRelayPoller::writeDatagrams(ApRelayFlow& flow, int64_t time) {
    ApRelayFlow::Relayed& relayed = flow.relayed;
    size_t offset = 0;
    for (const uint32_t length : relayed.datagrams) {
        uint32_t error = 0;
        relayed.lastActive = time;
        if (platform::sendDatagram(relayed.target.socket(), relayed.out.data() + offset, length,
                                   flow.endpoint(), error) < 0)
            LOG_WARNING("testap relay: datagram of %u bytes on channel %u to %s dropped: %s", length,
                        static_cast<unsigned>(flow.channel()), endpointText(flow.endpoint()).c_str(),
                        systemErrorText(error).c_str());
        offset += length;
    }
    flow.sent(offset);
    relayed.datagrams.clear();
    relayed.outOffset = relayed.out.size();
}

bool ApRelayPoller::roomToClient() {
    return connection.queuedBelow(kMaxQueued, &waker);
}

bool ApRelayPoller::read(ApRelayFlow& flow, int64_t time) {
    if (flow.isUdp()) {
        readDatagrams(flow, time);
        return false;
    }
    uint32_t error = 0;
    const long got = flow.relayed.target.receive(buffer.data(), buffer.size(), error);
    if (got == 0) {
        finish(flow, 0);
        return false;
    }
    if (got < 0) {
        if (error == ApRelayTarget::kWouldBlock)
            return false;
        LOG_INFO("testap relay: reading the target of channel %u failed: %s",
                 static_cast<unsigned>(flow.channel()), systemErrorText(error).c_str());
        finish(flow, 1);
        return false;
    }
    flow.deliver(connection, buffer.data(), static_cast<size_t>(got));
    return static_cast<size_t>(got) == buffer.size();
}

void ApRelayPoller::readDatagrams(ApRelayFlow& flow, int64_t time) {
    for (int turn = 0; turn < kDatagramsPerTurn; ++turn) {
        platform::Ipv4Endpoint from;
        bool truncated = false;
        uint32_t error = 0;
        const int got = platform::receiveDatagram(flow.relayed.target.socket(), buffer.data(),
                                                  kMaxChannelPayload, from, truncated, error);
        if (got < 0) {
            if (error != ApRelayTarget::kWouldBlock)
                LOG_INFO("testap relay: receiving on channel %u failed: %s",
                         static_cast<unsigned>(flow.channel()), systemErrorText(error).c_str());
            return; // UDP errors (an ICMP answer) do not end a flow
        }
        const platform::Ipv4Endpoint& target = flow.endpoint();
        if (from.address != target.address || from.port != target.port) {
            LOG_WARNING("testap relay: datagram from %s on channel %u is not from its target; dropped",
                        endpointText(from).c_str(), static_cast<unsigned>(flow.channel()));
        } else if (truncated) {
            LOG_WARNING("testap relay: datagram of %d bytes on channel %u does not fit one record; dropped",
                        got, static_cast<unsigned>(flow.channel()));
        } else if (got == 0) {
            LOG_INFO("testap relay: empty datagram on channel %u dropped",
                     static_cast<unsigned>(flow.channel()));
        } else {
            flow.relayed.lastActive = time;
            flow.deliver(connection, buffer.data(), static_cast<size_t>(got));
        }
    }
}

int64_t ApRelayPoller::dueTime(ApRelayFlow& flow) const {
    const ApRelayFlow::Relayed& relayed = flow.relayed;
    if (!relayed.target.connected())
        return relayed.connectStart + options.connectTimeoutMs;
    if (flow.isUdp())
        return relayed.lastActive + options.udpIdleTimeoutMs;
    const int64_t held = flow.heldSince();
    return held < 0 ? -1 : held + options.targetSendTimeoutMs;
}

int ApRelayPoller::timeUntilDue() {
    const int64_t time = now();
    int64_t due = INT64_MAX;
    for (auto it = timed.begin(); it != timed.end();) {
        const int64_t at = dueTime(**it);
        if (at < 0) {
            it = timed.erase(it); // the hold ended
            continue;
        }
        due = std::min(due, at);
        ++it;
    }
    if (due == INT64_MAX)
        return -1;
    return static_cast<int>(std::clamp<int64_t>(due - time, 0, INT_MAX));
}

void ApRelayPoller::endOverdue(int64_t time) {
    std::vector<ApRelayFlow*> overdue;
    for (ApRelayFlow* flow : timed) {
        const int64_t at = dueTime(*flow);
        if (at >= 0 && time >= at)
            overdue.push_back(flow);
    }
    for (ApRelayFlow* flow : overdue) {
        if (!flow->relayed.target.connected()) {
            LOG_WARNING("testap relay: channel %u: connecting to %s timed out",
                        static_cast<unsigned>(flow->channel()), endpointText(flow->endpoint()).c_str());
            unreachable(*flow, 10060);
        } else if (flow->isUdp()) {
            LOG_INFO("testap relay: UDP flow on channel %u idle for %d ms; closing",
                     static_cast<unsigned>(flow->channel()), options.udpIdleTimeoutMs);
            finish(*flow, 0);
        } else {
            LOG_INFO("testap relay: the target of channel %u kept the connection waiting for %d ms; closing",
                     static_cast<unsigned>(flow->channel()), options.targetSendTimeoutMs);
            finish(*flow, 1);
        }
    }
}

void ApRelayPoller::unreachable(ApRelayFlow& flow, uint32_t error) {
    const std::string text = systemErrorText(error);
    LOG_WARNING("testap relay: channel %u: %s cannot be reached: %s", static_cast<unsigned>(flow.channel()),
                flow.destination().c_str(), text.c_str());
    const std::shared_ptr<ApRelayFlow> kept = active.at(&flow);
    remove(kept);
    if (flow.end(nullptr, 0))
        connection.sendAlert(flow.channel(), ApRelay::kUnreachableDestination,
                             "Destination cannot be reached",
                             {{"destination", flow.destination()}, {"error", text}});
    drop(flow);
}

void ApRelayPoller::finish(ApRelayFlow& flow, uint8_t reason) {
    const std::shared_ptr<ApRelayFlow> kept = active.at(&flow);
    // Out of the table before the CLOSE goes: a client that saw it sees no flow left.
    remove(kept);
    if (flow.end(&connection, reason))
        LOG_INFO("testap relay: flow on channel %u ended by the Access Point (CLOSE %u)",
                 static_cast<unsigned>(flow.channel()), static_cast<unsigned>(reason));
    drop(flow);
}

void ApRelayPoller::drop(ApRelayFlow& flow) {
    ApRelayFlow::Relayed& relayed = flow.relayed;
    // Closing the socket takes it out of both sets.
    relayed.target.close();
    relayed.watchingRoom = relayed.reading = false;
    if (flow.releaseHold())
        connection.resumeInput();
    timed.erase(&flow);
    active.erase(&flow);
}

void ApRelayPoller::add(const std::shared_ptr<ApRelayFlow>& flow) {
    {
        std::lock_guard lock(mutex);
        flows[flow->channel()] = flow;
        added.push_back(flow);
    }
    signalNews();
}

std::shared_ptr<ApRelayFlow> ApRelayPoller::find(uint16_t channel) const {
    std::lock_guard lock(mutex);
    const auto found = flows.find(channel);
    return found == flows.end() ? nullptr : found->second;
}

void ApRelayPoller::schedule(const std::shared_ptr<ApRelayFlow>& flow) {
    {
        std::lock_guard lock(mutex);
        scheduled.push_back(flow);
    }
    signalNews();
}

void ApRelayPoller::signalNews() {
    if (connection.onItsThread())
        return;
    {
        std::lock_guard lock(mutex);
        // One signal until the lists are taken.
        if (std::exchange(newsSignalled, true))
            return;
    }
    waker.signal();
}

void ApRelayPoller::remove(const std::shared_ptr<ApRelayFlow>& flow) {
    std::lock_guard lock(mutex);
    const auto found = flows.find(flow->channel());
    if (found != flows.end() && found->second == flow)
        flows.erase(found);
}

size_t ApRelayPoller::size() const {
    std::lock_guard lock(mutex);
    return flows.size();
}

void ApRelayPoller::wakeUp() {
    waker.signal();
}

void ApRelayPoller::stop() {
    while (!active.empty())
        drop(*active.begin()->second);
    std::lock_guard lock(mutex);
    flows.clear();
    added.clear();
    scheduled.clear();
}

} // namespace testap
