/*
 * Keeps one state entry per channel id, fed from two sides: received() for the client's records
 * and sent() for the Access Point's. One mutex guards the map and the id counter. allocate(),
 * received() and sent() change state under it, release it and then notify, which wakes the threads
 * in waitFor(). find() and all() hand out copies, so a caller holds no reference into the map.
 */
#include "testap/record/ApChannels.h"

#include <chrono>

namespace testap {

bool ApChannels::startsChannel(uint8_t type) {
    switch (type) {
    case record::kConnectRequest:
    case record::kDnsQuery:
    case record::kKeepAlive:
    case record::kConfigRequest:
    case record::kFileRequest:
    case record::kAcquireIp:
    case record::kSyncRequest:
        return true;
    default:
        return false;
    }
}

// The caller must hold the mutex. An entry already under this id is reset, so flags and counters
// of the earlier channel do not carry over.
ApChannels::Channel& ApChannels::begin(uint16_t id, bool openedByAp, uint8_t type) {
    Channel& channel = channels[id];
    channel = Channel();
    channel.id = id;
    channel.openedByAp = openedByAp;
    channel.firstType = type;
    return channel;
}

uint16_t ApChannels::allocate() {
    uint16_t id = 0;
    {
        std::lock_guard lock(mutex);
        // Skips ids still in use; 0x8000 ids cannot all be taken by a test.
        do {
            // After 0xFFFF the counter wraps to 0x8000, not to 0, so it stays out of the client's
            // ids. An id is free again once the Access Point has closed it, whether or not the
            // client has.
            id = nextApChannel;
            nextApChannel =
                nextApChannel == 0xFFFF ? kFirstApChannel : static_cast<uint16_t>(nextApChannel + 1);
        } while (channels.count(id) != 0 && !channels[id].closedByAp);
        // Begun while still locked, so a concurrent allocate() sees the id as taken.
        begin(id, true, record::kOpenChannel);
    }
    changed.notify_all();
    return id;
}

bool ApChannels::received(const ApRecord& record) {
    if (record.channel == 0)
        return true;
    bool accepted = true;
    {
        std::lock_guard lock(mutex);
        const auto found = channels.find(record.channel);
        const bool closed =
            found != channels.end() && (found->second.closedByAp || found->second.closedByClient);
        // For example, kConnectRequest on the closed id 5 resets the entry, while a late kData
        // there keeps the old one and is judged by its flags.
        Channel& channel = found == channels.end() ||
                                   (closed && record.channel < kFirstApChannel && startsChannel(record.type))
                               ? begin(record.channel, false, record.type)
                               : found->second;
        if (record.type == record::kClose) {
            channel.closedByClient = true;
        } else if (channel.closedByAp) {
            ++channel.ignored;
            accepted = false;
        } else if (record.type == record::kAck && record.payload == std::vector<uint8_t>{record::kPing}) {
            ++channel.pingsAnswered;
        }
    }
    changed.notify_all();
    return accepted;
}

void ApChannels::sent(uint16_t id, uint8_t type) {
    if (id == 0)
        return;
    {
        std::lock_guard lock(mutex);
        auto found = channels.find(id);
        if (found == channels.end()) {
            // Only a close matters on a channel nobody began: what the client sends there next is
            // ignored.
            if (type != record::kClose)
                return;
            found = channels.find(begin(id, id >= kFirstApChannel, type).id);
        }
        // The reference dangles once the DNS case erases the entry, so nothing may use it after
        // that. The next record from the client on that id begins a new channel.
        Channel& channel = found->second;
        if (type == record::kClose)
            channel.closedByAp = true;
        else if (type == record::kPing)
            ++channel.pingsSent;
        else if (channel.firstType == record::kDnsQuery &&
                 (type == record::kDnsResponse || type == record::kAlert))
            channels.erase(id); // the client never closes a DNS channel
    }
    changed.notify_all();
}

std::optional<ApChannels::Channel> ApChannels::find(uint16_t id) const {
    std::lock_guard lock(mutex);
    const auto found = channels.find(id);
    return found == channels.end() ? std::nullopt : std::optional<Channel>(found->second);
}

std::vector<ApChannels::Channel> ApChannels::all() const {
    std::lock_guard lock(mutex);
    std::vector<Channel> list;
    for (const auto& entry : channels)
        list.push_back(entry.second);
    return list;
}

// match runs with the mutex held, so it must not call back into this object, which would lock the
// mutex twice. The condition is tested before any waiting, so a state already reached returns at
// once.
bool ApChannels::waitFor(uint16_t id, const std::function<bool(const Channel&)>& match, int timeoutMs) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        const auto found = channels.find(id);
        return found != channels.end() && match(found->second);
    });
}

bool ApChannels::waitForClientClose(uint16_t id, int timeoutMs) const {
    return waitFor(
        id, [](const Channel& channel) { return channel.closedByClient; }, timeoutMs);
}

bool ApChannels::waitForPingAnswers(uint16_t id, unsigned count, int timeoutMs) const {
    return waitFor(
        id, [count](const Channel& channel) { return channel.pingsAnswered >= count; }, timeoutMs);
}

} // namespace testap
