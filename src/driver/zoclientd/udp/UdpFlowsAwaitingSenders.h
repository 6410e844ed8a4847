#pragma once

// New datagram flows whose sending process is not found yet. Finding it costs the shared thread a
// bounded part at a time, so a flow's datagrams wait here, in their user's line, while his later
// turns go on with the look-up: other users' load then delays a lone sender's query, never loses it.

#include "driver/zoclientd/udp/UdpFlowTable.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace zoclientd {

class UdpFlowsAwaitingSenders {
public:
    // What one user's waiting datagrams may hold; past it his new flows' datagrams are dropped, as a
    // congested network would drop them. Many queries' worth: his look-ups get a turn every few
    // milliseconds, so only a user sending to many new places at once reaches it, and the memory
    // every user's lines take stays bounded by the users there are.
    static constexpr size_t kBytesPerOwner = 256 * 1024;
    // How long a flow waits for its process: a query unanswered that long was given up by its
    // sender, which asks again from the same socket (its datagram then waits anew) if it still wants it.
    static constexpr std::chrono::seconds kWait{10};

    // The process behind a flow: its id, 0 for none, or SocketHolders::kNotYet to be asked again later.
    using ProcessOf = std::function<int()>;

    struct Flow {
        UdpFlowKey key;
        uint32_t owner = 0;
        ProcessOf processOf;
        std::chrono::steady_clock::time_point since;
        std::vector<std::vector<uint8_t>> datagrams;
    };

    bool waits(const UdpFlowKey& key) const { return flows.count(key) != 0; }
    // Whether the key's flow waits; if it does, the datagram waits with it while the owner has room.
    bool join(const UdpFlowKey& key, const uint8_t* bytes, size_t length);
    // A new flow waits with its first datagram; false, and nothing kept, past the owner's bound.
    bool wait(const UdpFlowKey& key, uint32_t owner, ProcessOf processOf,
              std::chrono::steady_clock::time_point now, const uint8_t* bytes, size_t length);
    // The users with flows waiting, and the oldest flow of one of them.
    std::vector<uint32_t> owners() const;
    Flow& oldestOf(uint32_t owner);
    // Takes the owner's oldest flow out.
    Flow take(uint32_t owner);
    // The number of flows taken out.
    size_t clear();
    bool empty() const { return flows.empty(); }

private:
    bool fits(uint32_t owner, size_t length) const;

    std::map<UdpFlowKey, Flow> flows;
    // Each user's waiting flows, oldest first, and the bytes they hold.
    std::map<uint32_t, std::deque<UdpFlowKey>> lines;
    std::map<uint32_t, size_t> held;
};

} // namespace zoclientd
