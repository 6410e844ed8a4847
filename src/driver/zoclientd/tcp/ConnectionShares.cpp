/*
 * Does the bookkeeping by which descriptors are divided among users; it opens and closes no socket
 * itself. A connection enters by wait, is picked through nextOwner and take, then goes back by
 * lookUpLater or on through started, relaying and ended. An owner's entry lasts while it has a
 * line or connections, and the number of entries sets the size of each part. The counters and the
 * id map change together with the lines and id sets, so no step may bypass these methods.
 */
#include "driver/zoclientd/tcp/ConnectionShares.h"

#include <algorithm>

namespace zoclientd {

ConnectionShares::ConnectionShares(const Bounds& bounds) : bounds(bounds) {}

// A line no longer than the connections beside it: of the part, one descriptor waits for every
// kDescriptorsEach relayed.
size_t ConnectionShares::line(size_t users) const {
    return std::max<size_t>(1, std::min(bounds.waiting, part(users) / (kDescriptorsEach + 1)));
}

size_t ConnectionShares::share(size_t users) const {
    if (bounds.connections != 0)
        return bounds.connections;
    const size_t whole = part(users);
    // Capped at the whole: line gives at least 1 even for a part of 0, and the unsigned
    // subtraction below would wrap.
    const size_t lined = std::min(whole, line(users));
    return std::max<size_t>(1, (whole - lined) / kDescriptorsEach);
}

bool ConnectionShares::wait(uint32_t owner, const Waiting& waiting) {
    const size_t users = usersWith(owner);
    Owner& entry = owners[owner];
    // The limit is at least 1, so an owner with nobody waiting is let in however many users there
    // are.
    if (entry.line.size() >= line(users)) {
        forgetIfEmpty(owner);
        return false;
    }
    entry.line.push_back(waiting);
    ++waitingCount;
    return true;
}

std::optional<uint32_t> ConnectionShares::nextOwner() const {
    const size_t each = share(owners.size());
    std::optional<uint32_t> next;
    size_t fewest = 0;
    for (const auto& [owner, entry] : owners) {
        const size_t holding = relayed.of(owner);
        if (entry.line.empty() || entry.lookUpLater || entry.connects >= bounds.connects || holding >= each)
            continue;
        // Strictly fewer, so that among equals the lowest user id, first in the map's order, is
        // chosen.
        if (!next || holding < fewest) {
            next = owner;
            fewest = holding;
        }
    }
    return next;
}

// The owner must have a connection waiting, as one just returned by nextOwner does; its entry may
// be gone afterwards.
ConnectionShares::Waiting ConnectionShares::take(uint32_t owner) {
    Owner& entry = owners.at(owner);
    const Waiting first = entry.line.front();
    entry.line.pop_front();
    --waitingCount;
    forgetIfEmpty(owner);
    return first;
}

void ConnectionShares::lookUpLater(uint32_t owner, Waiting waiting) {
    Owner& entry = owners[owner];
    waiting.lookedFor = true;
    entry.line.push_front(waiting);
    entry.lookUpLater = true;
    ++waitingCount;
}

void ConnectionShares::resumeLookUps() {
    for (auto& [owner, entry] : owners)
        entry.lookUpLater = false;
}

void ConnectionShares::started(uint32_t owner, uint64_t id) {
    Owner& entry = owners[owner];
    entry.connections.insert(id);
    relayed.add(owner);
    ++entry.connects;
    ++passedOn;
    held[id] = Held{owner, true};
}

// Gives the connect's place back once: a second call for the same id, or an unknown id, changes
// nothing.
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
    // One that ends while still connecting returns its place among the connects first, while its
    // owner's entry is sure to exist.
    relaying(id);
    const uint32_t owner = found->second.owner;
    owners.at(owner).connections.erase(id);
    relayed.remove(owner);
    held.erase(found);
    forgetIfEmpty(owner);
}

std::optional<uint64_t> ConnectionShares::oldestOfLargerHolder(uint32_t owner) const {
    return oldestOfHolderAheadOf(relayed.of(owner));
}

// The socket returned is the caller's to close; of equally long lines, the lowest user id's gives
// way.
std::optional<int> ConnectionShares::takeNewestOfLongestLine() {
    auto longest = owners.end();
    for (auto it = owners.begin(); it != owners.end(); ++it)
        if (!it->second.line.empty() &&
            (longest == owners.end() || it->second.line.size() > longest->second.line.size()))
            longest = it;
    if (longest == owners.end())
        return std::nullopt;
    const int socket = longest->second.line.back().socket;
    longest->second.line.pop_back();
    --waitingCount;
    forgetIfEmpty(longest->first);
    return socket;
}

std::optional<uint64_t> ConnectionShares::oldestOfLargestHolder() const {
    return oldestOfHolderAheadOf(0);
}

std::optional<uint64_t> ConnectionShares::oldestOfHolderAheadOf(size_t holding) const {
    const std::optional<uint32_t> holder = relayed.aheadOf(holding);
    if (!holder)
        return std::nullopt;
    return *owners.at(*holder).connections.begin();
}

// Lines keep their order of arrival: each one's first has waited longest.
std::optional<std::chrono::steady_clock::time_point> ConnectionShares::longestWaitingSince() const {
    std::optional<std::chrono::steady_clock::time_point> longest;
    for (const auto& [owner, entry] : owners)
        if (!entry.line.empty() && (!longest || entry.line.front().since < *longest))
            longest = entry.line.front().since;
    return longest;
}

std::vector<ConnectionShares::Waiting>
ConnectionShares::takeWaitingSince(std::chrono::steady_clock::time_point cutoff) {
    std::vector<Waiting> overdue;
    for (auto& [owner, entry] : owners)
        while (!entry.line.empty() && entry.line.front().since <= cutoff) {
            overdue.push_back(entry.line.front());
            entry.line.pop_front();
            --waitingCount;
        }
    // Entries are erased in a second pass, since erasing one inside the range loop would
    // invalidate its iterator.
    for (auto it = owners.begin(); it != owners.end();)
        it = it->second.line.empty() && it->second.connections.empty() ? owners.erase(it) : std::next(it);
    return overdue;
}

std::vector<int> ConnectionShares::takeAllWaiting() {
    std::vector<int> sockets;
    for (auto& [owner, entry] : owners) {
        for (const Waiting& waiting : entry.line)
            sockets.push_back(waiting.socket);
        entry.line.clear();
    }
    waitingCount = 0;
    // Owners with connections stay: ended looks them up with at, which throws when the entry is
    // missing.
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
