/*
 * Keeps the flows in a map by application and destination, with a count per owner beside it;
 * whatever adds or removes a flow must change both. add checks no capacity, so the caller asks
 * makeRoom first. Address objects taken out are handed back to the caller, who has to close them,
 * as nothing here does.
 */
#include "driver/zoclientd/udp/UdpFlowTable.h"

#include <algorithm>

namespace zoclientd {

UdpFlowTable::UdpFlowTable(size_t capacity, Clock clock) : capacity(capacity), clock(std::move(clock)) {}

kshim::FileObject* UdpFlowTable::use(const UdpFlowKey& key) {
    auto found = flows.find(key);
    if (found == flows.end())
        return nullptr;
    found->second.lastUsed = clock();
    return found->second.address;
}

bool UdpFlowTable::makeRoom(uint32_t owner, std::vector<kshim::FileObject*>& ended) {
    if (flows.size() < capacity)
        return true;
    const std::optional<uint32_t> ahead = shares.aheadOf(shares.of(owner));
    // Nobody is far enough ahead: the owner's own idlest flow makes the room, as a resolver that
    // asks from a new port each time needs its latest flow more than one idle for a while.
    const uint32_t from = ahead ? *ahead : owner;
    // The whole table is scanned. The strict comparison keeps the first flow in key order when
    // several were last used at the same moment.
    auto idlest = flows.end();
    for (auto it = flows.begin(); it != flows.end(); ++it)
        if (it->second.owner == from &&
            (idlest == flows.end() || it->second.lastUsed < idlest->second.lastUsed))
            idlest = it;
    if (idlest == flows.end())
        return false;
    ended.push_back(idlest->second.address);
    shares.remove(from);
    flows.erase(idlest);
    return true;
}

void UdpFlowTable::add(const UdpFlowKey& key, uint32_t owner, kshim::FileObject* address) {
    auto found = flows.find(key);
    // An entry under the same key is overwritten, so its owner's share goes back first; otherwise
    // one flow would count twice.
    if (found != flows.end())
        shares.remove(found->second.owner);
    flows[key] = Flow{address, owner, clock()};
    shares.add(owner);
}

std::vector<kshim::FileObject*> UdpFlowTable::expire() {
    const auto now = clock();
    std::vector<kshim::FileObject*> ended;
    for (auto it = flows.begin(); it != flows.end();) {
        if (now - it->second.lastUsed >= kIdle) {
            ended.push_back(it->second.address);
            shares.remove(it->second.owner);
            it = flows.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

std::vector<kshim::FileObject*> UdpFlowTable::clear() {
    std::vector<kshim::FileObject*> ended;
    for (const auto& [key, flow] : flows) {
        ended.push_back(flow.address);
        shares.remove(flow.owner);
    }
    flows.clear();
    return ended;
}

std::optional<std::chrono::milliseconds> UdpFlowTable::untilNextExpiry() const {
    if (flows.empty())
        return std::nullopt;
    auto oldest = flows.begin()->second.lastUsed;
    for (const auto& [key, flow] : flows)
        oldest = std::min(oldest, flow.lastUsed);
    // Rounded up: 0.4 ms left becomes 1 ms, not 0. An overdue flow gives a negative rest, which is
    // returned as 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(oldest + kIdle - clock());
    return std::max(left, std::chrono::milliseconds(0));
}

} // namespace zoclientd
