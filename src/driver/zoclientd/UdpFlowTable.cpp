/*
 * Maps each flow key to an address object and the time it was last used. The table does not close
 * address objects: `expire` and `clear` hand them back for the caller to end. It does not enforce
 * its capacity either, so a caller asks `full` before `add`.
 */
#include "driver/zoclientd/UdpFlowTable.h"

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

void UdpFlowTable::add(const UdpFlowKey& key, kshim::FileObject* address) {
    flows[key] = Flow{address, clock()};
}

std::vector<kshim::FileObject*> UdpFlowTable::expire() {
    const auto now = clock();
    std::vector<kshim::FileObject*> ended;
    for (auto it = flows.begin(); it != flows.end();) {
        // A flow last used at 0 s is kept at 59 s and ended at 60 s.
        if (now - it->second.lastUsed >= kIdle) {
            ended.push_back(it->second.address);
            it = flows.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

std::vector<kshim::FileObject*> UdpFlowTable::clear() {
    std::vector<kshim::FileObject*> ended;
    for (const auto& [key, flow] : flows)
        ended.push_back(flow.address);
    flows.clear();
    return ended;
}

std::optional<std::chrono::milliseconds> UdpFlowTable::untilNextExpiry() const {
    if (flows.empty())
        return std::nullopt;
    auto oldest = flows.begin()->second.lastUsed;
    for (const auto& [key, flow] : flows)
        oldest = std::min(oldest, flow.lastUsed);
    // Rounded up, so that a wait of this length does not end just before the flow is due: 0.4 ms
    // left becomes 1 ms.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(oldest + kIdle - clock());
    return std::max(left, std::chrono::milliseconds(0));
}

} // namespace zoclientd
