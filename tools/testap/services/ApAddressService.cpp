/*
 * Hands out addresses from a small pool and tracks the flows offered to clients, keeping both for
 * tests to inspect. Each connection's records arrive through its own Forwarder in handle(), which
 * sends acquires and releases to the lease list and the rest to the flow table. One mutex guards
 * all of that state, and one condition variable wakes both the waiting tests and the expiry
 * thread. That thread runs from constructor to destructor and closes TCP offers left unanswered.
 */
#include "testap/services/ApAddressService.h"

#include "base/log/Logger.h"
#include "platform/system/Clock.h"
#include "testap/ApConnection.h"
#include "testap/record/ApRecord.h"

#include <algorithm>
#include <chrono>

namespace testap {

namespace {

constexpr uint8_t kAcquireReply = 38;
constexpr uint8_t kReleaseIp = 39;
constexpr uint8_t kIpv4Tag = 4;
constexpr uint8_t kAckConnect = 42;
constexpr uint32_t kInvalidRecord = 1032051;
constexpr uint32_t kNoAddress = 5030158;
// u8 1, u8 2, u8 0, 16 bytes of digest, u8 4, u32 requested address.
constexpr size_t kRequestHead = 24;
// The three leading bytes and the digest fill offsets 0 to 18, the tag sits at 19, and the address
// takes 20 to 23.
constexpr size_t kRequestedAt = 20;

// What a connection hands to the shared service.
class Forwarder : public ApService {
public:
    explicit Forwarder(ApAddressService& service) : service(service) {}
    bool handle(ApConnection& connection, const ApRecord& record) override {
        // stop() is given no connection, so the id has to be remembered from the first record.
        if (id == 0)
            id = connection.id();
        return service.handle(connection, record.payload, record.channel, record.type);
    }
    void stop() override {
        if (id != 0)
            service.connectionEnded(id);
    }

private:
    ApAddressService& service;
    uint64_t id = 0; // the connection's, once a record came
};

int64_t nowMs() {
    return platform::Clock::current().monotonicMilliseconds();
}

std::vector<uint8_t> addressBytes(uint32_t address) {
    // Most significant byte first: 0x0A400001 becomes 04 0A 40 00 01.
    return {kIpv4Tag, static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
            static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
}

} // namespace

ApAddressService::ApAddressService(Settings settings) : settings(settings) {
    // Started in the body, when the mutex, the settings and the flags the loop reads are already
    // constructed.
    expiry = std::thread([this] { expiryLoop(); });
}

ApAddressService::~ApAddressService() {
    {
        std::lock_guard lock(mutex);
        // Set under the mutex so that expiryLoop() cannot test the flag, miss the notification and
        // then sleep for another full interval before the join returns.
        ending = true;
    }
    changed.notify_all();
    expiry.join();
}

ApServiceFactory ApAddressService::factory() {
    return [this] { return std::make_unique<Forwarder>(*this); };
}

void ApAddressService::refuseAcquisitions(uint32_t code, const std::string& message) {
    std::lock_guard lock(mutex);
    // Replaces a refusal that is already scripted.
    refusal.emplace(code, message);
}

void ApAddressService::acceptAcquisitions() {
    std::lock_guard lock(mutex);
    refusal.reset();
}

void ApAddressService::setAnswering(bool on) {
    std::lock_guard lock(mutex);
    answering = on;
}

std::vector<ApAddressService::Request> ApAddressService::requests() const {
    std::lock_guard lock(mutex);
    return requestList;
}

std::optional<ApAddressService::Request> ApAddressService::waitForRequest(size_t index, int timeoutMs) const {
    std::unique_lock lock(mutex);
    // The list only grows, so index counts requests from zero since construction, and a request
    // that has already come is returned without waiting.
    if (!changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return requestList.size() > index; }))
        return std::nullopt;
    return requestList[index];
}

std::vector<ApAddressService::Lease> ApAddressService::leases() const {
    std::lock_guard lock(mutex);
    return leaseList;
}

bool ApAddressService::waitForLeases(const std::function<bool(const std::vector<Lease>&)>& match,
                                     int timeoutMs) const {
    std::unique_lock lock(mutex);
    // match runs with the mutex held, so it must not call back into this service: the mutex is not
    // recursive.
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return match(leaseList); });
}

bool ApAddressService::handle(ApConnection& connection, const std::vector<uint8_t>& payload, uint16_t channel,
                              uint8_t type) {
    if (type == record::kAcquireIp) {
        acquireRequest(connection, channel, payload);
        return true;
    }
    if (type == kReleaseIp) {
        releaseRequest(connection.id(), channel);
        return true;
    }
    // Any other type belongs to a flow; the result is false when no flow was offered on that
    // channel.
    return flowRecord(connection, channel, type, payload);
}

uint32_t ApAddressService::pick(uint32_t requested) const {
    const auto taken = [&](uint32_t address) {
        return std::any_of(leaseList.begin(), leaseList.end(),
                           [&](const Lease& lease) { return lease.address == address; });
    };
    const uint32_t first = settings.firstAddress;
    const uint32_t last = first + settings.poolSize;
    if (requested >= first && requested < last && !taken(requested))
        return requested;
    for (uint32_t address = first; address < last; ++address)
        if (!taken(address))
            return address;
    return 0;
}

void ApAddressService::acquireRequest(ApConnection& connection, uint16_t channel,
                                      const std::vector<uint8_t>& payload) {
    std::unique_lock lock(mutex);
    Request request;
    request.connection = connection.id();
    request.channel = channel;
    request.payload = payload;
    const bool wellFormed = payload.size() >= kRequestHead && payload[0] == 1 && payload[1] == 2 &&
                            payload[2] == 0 && payload[kRequestedAt - 1] == kIpv4Tag;
    // Bytes 0A 40 00 05 shift in to 0x0A400005. A malformed request keeps 0 as its requested
    // address.
    if (wellFormed)
        for (size_t i = 0; i < 4; ++i)
            request.requested = request.requested << 8 | payload[kRequestedAt + i];
    // Recorded before any check, so tests also see requests that are malformed, refused or left
    // unanswered.
    requestList.push_back(request);
    changed.notify_all();
    // Tested first, so while answering is off even a malformed request gets no alert.
    if (!answering)
        return;
    if (!wellFormed) {
        lock.unlock();
        connection.sendAlert(channel, kInvalidRecord, "Invalid acquire request");
        return;
    }
    if (refusal) {
        // Copied while locked, because acceptAcquisitions() or a new refusal may change the stored
        // pair once the mutex is released.
        const auto [code, message] = *refusal;
        lock.unlock();
        connection.sendAlert(channel, code, message);
        return;
    }
    // A repeated request on the same connection and channel gets the address it already holds,
    // whatever it asks for, so one channel cannot drain the pool.
    auto held = std::find_if(leaseList.begin(), leaseList.end(), [&](const Lease& lease) {
        return lease.connection == request.connection && lease.channel == channel;
    });
    uint32_t address = held != leaseList.end() ? held->address : pick(request.requested);
    if (address == 0) {
        lock.unlock();
        connection.sendAlert(channel, kNoAddress, "No address available");
        return;
    }
    // The lease is listed before the reply goes out, so a release sent in response to that reply
    // finds it.
    if (held == leaseList.end())
        leaseList.push_back({request.connection, channel, address});
    changed.notify_all();
    lock.unlock();
    connection.sendRecord(channel, kAcquireReply, addressBytes(address));
}

void ApAddressService::releaseRequest(uint64_t connection, uint16_t channel) {
    {
        std::lock_guard lock(mutex);
        // Both connection and channel must match, since channel numbers are only meaningful within
        // one connection. With no match nothing is erased.
        std::erase_if(leaseList, [&](const Lease& lease) {
            return lease.connection == connection && lease.channel == channel;
        });
    }
    changed.notify_all();
}

void ApAddressService::revoke(ApConnection& connection, uint16_t channel) {
    // The address is back in the pool before the channel closes, so whoever sees the close can
    // already lease it again.
    releaseRequest(connection.id(), channel);
    connection.closeChannel(channel);
}

void ApAddressService::connectionEnded(uint64_t connection) {
    // Carries the stored reference out of the locked block. If it is the last one, the connection
    // is let go after the mutex is released and not under it.
    Reference<ApConnection> dropped;
    {
        std::lock_guard lock(mutex);
        // Only leases and the stored reference go. The connection's flows stay in the map with
        // their last state, so tests can still read them afterwards.
        std::erase_if(leaseList, [&](const Lease& lease) { return lease.connection == connection; });
        if (auto found = connections.find(connection); found != connections.end()) {
            dropped = found->second;
            connections.erase(found);
        }
    }
    changed.notify_all();
}

uint16_t ApAddressService::offer(ApConnection& connection, const ChannelOffer& offer) {
    // Listed before the offer goes, so the client's answer always finds it.
    std::unique_lock lock(mutex);
    const uint16_t channel = connection.channels().allocate();
    Flow& flow = flows[{connection.id(), channel}];
    flow.connection = connection.id();
    flow.channel = channel;
    flow.protocol = offer.protocol;
    flow.state = offer.protocol == ChannelOffer::kTcp ? FlowState::Offered : FlowState::Established;
    flow.offeredAtMs = nowMs();
    // One reference serves all flows of the connection. It stays until connectionEnded() and lets
    // expireOffers() reach the connection to close a channel.
    connections[connection.id()] = Reference<ApConnection>(&connection);
    changed.notify_all();
    lock.unlock();
    connection.sendRecord(channel, record::kOpenChannel, openChannelPayload(offer));
    return channel;
}

bool ApAddressService::send(ApConnection& connection, uint16_t channel, const std::vector<uint8_t>& bytes) {
    // The flow's state is not consulted here; a caller that needs the client's CONNECT first waits
    // for Established with waitForFlow().
    return connection.sendRecord(channel, record::kData, bytes);
}

void ApAddressService::close(ApConnection& connection, uint16_t channel) {
    {
        std::lock_guard lock(mutex);
        // Marked before the channel closes, so expireOffers() no longer sees an open offer and
        // cannot time it out as well. A channel without a flow is still closed.
        if (auto found = flows.find({connection.id(), channel}); found != flows.end())
            found->second.state = FlowState::ClosedByAp;
    }
    changed.notify_all();
    connection.closeChannel(channel);
}

std::optional<ApAddressService::Flow> ApAddressService::flow(uint64_t connection, uint16_t channel) const {
    std::lock_guard lock(mutex);
    const auto found = flows.find({connection, channel});
    if (found == flows.end())
        return std::nullopt;
    return found->second;
}

bool ApAddressService::waitForFlow(uint64_t connection, uint16_t channel,
                                   const std::function<bool(const Flow&)>& match, int timeoutMs) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        const auto found = flows.find({connection, channel});
        // A flow that does not exist yet counts as no match, so the wait goes on until it appears
        // or time runs out. match runs under the mutex here too.
        return found != flows.end() && match(found->second);
    });
}

bool ApAddressService::flowRecord(ApConnection& connection, uint16_t channel, uint8_t type,
                                  const std::vector<uint8_t>& payload) {
    {
        std::lock_guard lock(mutex);
        const auto found = flows.find({connection.id(), channel});
        if (found == flows.end())
            return false;
        Flow& flow = found->second;
        switch (type) {
        case record::kConnect:
            // Only the first CONNECT of a pending TCP offer is acknowledged. A repeated one, or
            // one that comes after the time-out, changes nothing and gets no ACK.
            if (flow.protocol == ChannelOffer::kTcp && flow.state == FlowState::Offered) {
                // Queued before a test can see the flow established and send on it.
                connection.sendRecord(channel, record::kAck, {kAckConnect});
                flow.state = FlowState::Established;
            }
            break;
        case record::kData:
            // Data that comes before the CONNECT or after a close is dropped, yet the record still
            // counts as handled.
            if (flow.state == FlowState::Established) {
                if (flow.protocol == ChannelOffer::kTcp)
                    flow.received.insert(flow.received.end(), payload.begin(), payload.end());
                else
                    flow.datagrams.push_back(payload);
            }
            break;
        case record::kClose:
            // An empty CLOSE stores -1, otherwise the first byte is the reason. A CLOSE on a flow
            // that is already timed out or closed updates the reason but keeps the state.
            flow.closeReason = payload.empty() ? -1 : payload[0];
            if (flow.state == FlowState::Offered)
                flow.state = FlowState::Refused;
            else if (flow.state == FlowState::Established)
                flow.state = FlowState::ClosedByClient;
            break;
        default:
            break;
        }
    }
    changed.notify_all();
    return true;
}

void ApAddressService::expireOffers() {
    std::vector<std::pair<Reference<ApConnection>, uint16_t>> expired;
    {
        std::lock_guard lock(mutex);
        const int64_t now = nowMs();
        for (auto& [key, flow] : flows) {
            // An offer expires once its full time-out has elapsed: made at 1000 ms with 60000 ms
            // allowed, it survives a look at 60999 and expires at 61000.
            if (flow.state != FlowState::Offered || now - flow.offeredAtMs < settings.offerTimeoutMs)
                continue;
            const auto connection = connections.find(key.first);
            // The connection has ended, so there is no channel left to close and the flow stays
            // Offered.
            if (connection == connections.end())
                continue;
            // Changed while still locked, so a CONNECT that arrives from now on is not
            // acknowledged. The copied reference keeps the connection usable for the close below,
            // which runs without the mutex.
            flow.state = FlowState::TimedOut;
            expired.emplace_back(connection->second, key.second);
        }
    }
    if (expired.empty())
        return;
    changed.notify_all();
    for (auto& [connection, channel] : expired) {
        LOG_INFO("testap %llu: offer on channel %u timed out",
                 static_cast<unsigned long long>(connection->id()), static_cast<unsigned>(channel));
        connection->closeChannel(channel);
    }
}

void ApAddressService::expiryLoop() {
    std::unique_lock lock(mutex);
    while (!ending) {
        // Waits without a predicate, so any change of leases or flows also wakes it; that costs
        // one extra scan and nothing else.
        changed.wait_for(lock, std::chrono::milliseconds(settings.expiryCheckMs));
        if (ending)
            break;
        // expireOffers() locks the same mutex itself and would deadlock if it were still held
        // here.
        lock.unlock();
        expireOffers();
        lock.lock();
    }
}

} // namespace testap
