/*
 * Holds datagrams of flows whose process is still unknown, in three maps that must change
 * together: the flows by key, each owner's keys in order of arrival, and the bytes each owner has
 * waiting. A flow enters through wait, gathers more through join and leaves through take, oldest
 * first.
 */
#include "driver/zoclientd/udp/UdpFlowsAwaitingSenders.h"

namespace zoclientd {

bool UdpFlowsAwaitingSenders::fits(uint32_t owner, size_t length) const {
    const auto found = held.find(owner);
    // The bound itself still fits: with 262,000 bytes held, a datagram of 144 makes 262,144 and is
    // kept, one of 145 is not.
    return (found == held.end() ? 0 : found->second) + length <= kBytesPerOwner;
}

bool UdpFlowsAwaitingSenders::join(const UdpFlowKey& key, const uint8_t* bytes, size_t length) {
    const auto found = flows.find(key);
    if (found == flows.end())
        return false;
    Flow& flow = found->second;
    // A datagram over the bound is dropped, yet the result stays true: the flow does wait, and the
    // caller must not start a second one for it.
    if (fits(flow.owner, length)) {
        flow.datagrams.emplace_back(bytes, bytes + length);
        held[flow.owner] += length;
    }
    return true;
}

bool UdpFlowsAwaitingSenders::wait(const UdpFlowKey& key, uint32_t owner, ProcessOf processOf,
                                   std::chrono::steady_clock::time_point now, const uint8_t* bytes,
                                   size_t length) {
    if (!fits(owner, length))
        return false;
    // The key must not be waiting already, or it would stand in the line twice; callers try join
    // first.
    Flow& flow = flows[key] = Flow{key, owner, std::move(processOf), now, {}};
    flow.datagrams.emplace_back(bytes, bytes + length);
    lines[owner].push_back(key);
    held[owner] += length;
    return true;
}

std::vector<uint32_t> UdpFlowsAwaitingSenders::owners() const {
    std::vector<uint32_t> waiting;
    waiting.reserve(lines.size());
    for (const auto& [owner, line] : lines)
        waiting.push_back(owner);
    return waiting;
}

UdpFlowsAwaitingSenders::Flow& UdpFlowsAwaitingSenders::oldestOf(uint32_t owner) {
    return flows.at(lines.at(owner).front());
}

// The owner must have a line, as its front is read unchecked.
UdpFlowsAwaitingSenders::Flow UdpFlowsAwaitingSenders::take(uint32_t owner) {
    auto line = lines.find(owner);
    auto found = flows.find(line->second.front());
    Flow flow = std::move(found->second);
    flows.erase(found);
    line->second.pop_front();
    if (line->second.empty()) {
        lines.erase(line);
        held.erase(owner);
    } else {
        for (const std::vector<uint8_t>& datagram : flow.datagrams)
            held[owner] -= datagram.size();
    }
    return flow;
}

size_t UdpFlowsAwaitingSenders::clear() {
    const size_t taken = flows.size();
    flows.clear();
    lines.clear();
    held.clear();
    return taken;
}

} // namespace zoclientd
