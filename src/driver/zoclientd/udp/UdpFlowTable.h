#pragma once

// The daemon's datagram flows: one per application socket and original destination, each with
// the address object the daemon opened for it (and so its own socket in the transport). A flow
// ends after kIdle without a datagram either way. The table is bounded: every flow holds a
// descriptor, and a flood of senders must not take the daemon's last ones. Its users share it: an
// owner (the sender's user) alone may fill it, and a full table ends the idlest flow of an owner
// holding at least two more than the one asking, or else the asker's own idlest, before it refuses.

#include "driver/kshim/io/FileObject.h"
#include "driver/zoclientd/OwnerShares.h"
#include "platform/net/Resolve.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace zoclientd {

struct UdpFlowKey {
    platform::Ipv4Endpoint application;
    platform::Ipv4Endpoint destination;

    bool operator<(const UdpFlowKey& other) const {
        return std::tie(application.address, application.port, destination.address, destination.port) <
               std::tie(other.application.address, other.application.port, other.destination.address,
                        other.destination.port);
    }
};

class UdpFlowTable {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kIdle{60};

    UdpFlowTable(size_t capacity, Clock clock);

    // The flow's address object, its idle time restarted; none when there is no such flow.
    kshim::FileObject* use(const UdpFlowKey& key);
    // Whether a new flow of the owner fits: at once in a table with room; in a full one once the
    // idlest flow of the owner holding the most, when at least two more than this owner, or else of
    // this owner, has gone (taken out of the table, its address object added to `ended`). Refused
    // only to an owner holding none while nobody holds two.
    bool makeRoom(uint32_t owner, std::vector<kshim::FileObject*>& ended);
    void add(const UdpFlowKey& key, uint32_t owner, kshim::FileObject* address);
    // Takes the flows idle for kIdle or longer out of the table; their address objects.
    std::vector<kshim::FileObject*> expire();
    // Takes every flow out; their address objects.
    std::vector<kshim::FileObject*> clear();
    // How long until the next flow goes idle; none without flows.
    std::optional<std::chrono::milliseconds> untilNextExpiry() const;
    size_t size() const { return flows.size(); }
    size_t heldBy(uint32_t owner) const { return shares.of(owner); }
    std::chrono::steady_clock::time_point now() const { return clock(); }

private:
    struct Flow {
        kshim::FileObject* address;
        uint32_t owner;
        std::chrono::steady_clock::time_point lastUsed;
    };

    const size_t capacity;
    const Clock clock;
    std::map<UdpFlowKey, Flow> flows;
    OwnerShares shares;
};

} // namespace zoclientd
