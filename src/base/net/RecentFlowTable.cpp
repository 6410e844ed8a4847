/*
 * Keeps the process's recent address and port pairs in one list, which each public function reads
 * or changes with tableLock held throughout. A flow that is found is erased and pushed again at
 * the front with the current time, so times fall from front to back as long as the wall clock does
 * not step back. That order lets a walk drop the whole tail at the first stale entry.
 */
#include "base/net/RecentFlowTable.h"

#include "base/threads/ScopedLock.h"
#include "base/threads/StaticMutex.h"
#include "platform/system/Clock.h"

#include <list>

namespace {

using Entry = RecentFlowTable::Entry;

constinit StaticMutex tableLock;

// Never destroyed, so threads still running at exit find it intact.
std::list<Entry>& table() {
    static auto* flows = new std::list<Entry>();
    return *flows;
}

// Direction counts: the same two ends with A and B swapped are a different flow.
bool sameFlow(const Entry& a, const Entry& b) {
    return a.addressA == b.addressA && a.portA == b.portA && a.addressB == b.addressB && a.portB == b.portB;
}

// The limit itself is still fresh: an entry from second 100 passes at 110 and fails at 111.
bool isFresh(const Entry& entry, int64_t now) {
    return now - entry.time <= RecentFlowTable::freshSeconds;
}

} // namespace

void RecentFlowTable::record(uint32_t addressA, uint16_t portA, uint32_t addressB, uint16_t portB) {
    ScopedLock guard(&tableLock);
    const Entry seen{addressA, portA, addressB, portB, platform::Clock::current().wallSeconds()};
    auto& flows = table();
    for (auto it = flows.begin(); it != flows.end(); ++it) {
        if (sameFlow(*it, seen)) {
            // The erase invalidates the iterator, so the walk must end here. One match is enough,
            // since a flow's old entry goes before its new one is added.
            flows.erase(it);
            break;
        }
        if (!isFresh(*it, seen.time)) {
            flows.erase(it, flows.end());
            break;
        }
    }
    flows.push_front(seen);
}

bool RecentFlowTable::checkAndRefresh(uint32_t addressA, uint16_t portA, uint32_t addressB, uint16_t portB) {
    ScopedLock guard(&tableLock);
    const Entry asked{addressA, portA, addressB, portB, platform::Clock::current().wallSeconds()};
    auto& flows = table();
    for (auto it = flows.begin(); it != flows.end(); ++it) {
        // Age is tested before the match, so a flow last seen 11 seconds ago is dropped and
        // denied, not refreshed.
        if (!isFresh(*it, asked.time)) {
            flows.erase(it, flows.end());
            return false;
        }
        if (sameFlow(*it, asked)) {
            flows.erase(it);
            flows.push_front(asked);
            return true;
        }
    }
    return false;
}

std::vector<Entry> RecentFlowTable::entries() {
    ScopedLock guard(&tableLock);
    return std::vector<Entry>(table().begin(), table().end());
}

void RecentFlowTable::clear() {
    ScopedLock guard(&tableLock);
    table().clear();
}
