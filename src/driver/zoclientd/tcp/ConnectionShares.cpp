#include "driver/zoclientd/tcp/ConnectionShares.h"

namespace zoclientd {

ConnectionShares::ConnectionShares(size_t connectionsPerOwner, size_t connectsPerOwner,
                                   size_t waitingPerOwner)
    : connectionsPerOwner(connectionsPerOwner), connectsPerOwner(connectsPerOwner),
      waitingPerOwner(waitingPerOwner) {}

bool ConnectionShares::wait(uint32_t owner, const Waiting& waiting) {
    Owner& entry = owners[owner];
    if (entry.line.size() >= waitingPerOwner) {
        forgetIfEmpty(owner);
        return false;
    }
    entry.line.push_back(waiting);
    ++waitingCount;
    return true;
}

std::optional<uint32_t> ConnectionShares::nextOwner() const {
    std::optional<uint32_t> next;
    size_t fewest = 0;
    for (const auto& [owner, entry] : owners) {
        if (entry.line.empty() || entry.connects >= connectsPerOwner ||
            entry.connections.size() >= connectionsPerOwner)
            continue;
        if (!next || entry.connections.size() < fewest) {
            next = owner;
            fewest = entry.connections.size();
        }
    }
    return next;
}

ConnectionShares::Waiting ConnectionShares::take(uint32_t owner) {
    Owner& entry = owners.at(owner);
    const Waiting first = entry.line.front();
    entry.line.pop_front();
    --waitingCount;
    forgetIfEmpty(owner);
    return first;
}

void ConnectionShares::started(uint32_t owner, uint64_t id) {
    Owner& entry = owners[owner];
    entry.connections.insert(id);
    ++entry.connects;
    ++passedOn;
    held[id] = Held{owner, true};
}

void ConnectionShares::relaying(uint64_t id) {
    auto found = held.find(id);
    if (found == held.end() || !found->second.connecting)
        return;
    found->second.connecting = false;
    --owners.at(found->second.owner).connects;
    --passedOn;
}

void ConnectionShares::ended(uint64_t id) {
    auto found = held.find(id);
    if (found == held.end())
        return;
    relaying(id);
    const uint32_t owner = found->second.owner;
    owners.at(owner).connections.erase(id);
    held.erase(found);
    forgetIfEmpty(owner);
}

std::optional<uint64_t> ConnectionShares::oldestOfLargerHolder(uint32_t owner) const {
    auto own = owners.find(owner);
    size_t most = own == owners.end() ? 0 : own->second.connections.size();
    std::optional<uint64_t> oldest;
    for (const auto& [holder, entry] : owners) {
        if (entry.connections.size() > most) {
            most = entry.connections.size();
            oldest = *entry.connections.begin();
        }
    }
    return oldest;
}

std::vector<int> ConnectionShares::takeAllWaiting() {
    std::vector<int> sockets;
    for (auto& [owner, entry] : owners) {
        for (const Waiting& waiting : entry.line)
            sockets.push_back(waiting.socket);
        entry.line.clear();
    }
    waitingCount = 0;
    for (auto it = owners.begin(); it != owners.end();)
        it = it->second.connections.empty() ? owners.erase(it) : std::next(it);
    return sockets;
}

void ConnectionShares::forgetIfEmpty(uint32_t owner) {
    auto found = owners.find(owner);
    if (found != owners.end() && found->second.line.empty() && found->second.connections.empty())
        owners.erase(found);
}

} // namespace zoclientd
