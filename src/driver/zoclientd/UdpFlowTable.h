#pragma once

// The daemon's datagram flows: one per application socket and original destination, each with
// the address object the daemon opened for it (and so its own socket in the transport). A flow
// ends after kIdle without a datagram either way. The table is bounded: every flow holds a
// descriptor, and a flood of senders must not take the daemon's last ones.

#include "driver/kshim/io/FileObject.h"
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
    bool full() const { return flows.size() >= capacity; }
    void add(const UdpFlowKey& key, kshim::FileObject* address);
    // Takes the flows idle for kIdle or longer out of the table; their address objects.
    std::vector<kshim::FileObject*> expire();
    // Takes every flow out; their address objects.
    std::vector<kshim::FileObject*> clear();
    // How long until the next flow goes idle; none without flows.
    std::optional<std::chrono::milliseconds> untilNextExpiry() const;
    size_t size() const { return flows.size(); }
    std::chrono::steady_clock::time_point now() const { return clock(); }

private:
    struct Flow {
        kshim::FileObject* address;
        std::chrono::steady_clock::time_point lastUsed;
    };

    const size_t capacity;
    const Clock clock;
    std::map<UdpFlowKey, Flow> flows;
};

} // namespace zoclientd
