#pragma once

// The TCP relay's connections by owner (the user id of the application's socket): those passed on
// and not yet relayed (asking the controller or connecting), those relayed, and those accepted that
// wait their turn. An owner has at most its share passed on at once, so that connects that hang
// (a destination dropping them) hold up only their owner's next connections, and the turn goes to
// the owner holding the fewest. Owned by the relay's loop thread.

#include "platform/net/Resolve.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace zoclientd {

class ConnectionShares {
public:
    struct Waiting {
        int socket;
        uint64_t inode; // the application's socket, whose process is looked for at its turn
        platform::Ipv4Endpoint source;
        platform::Ipv4Endpoint original;
    };

    ConnectionShares(size_t connectionsPerOwner, size_t connectsPerOwner, size_t waitingPerOwner);

    // Puts the accepted connection at the end of its owner's line; false when that line is full.
    bool wait(uint32_t owner, const Waiting& waiting);
    // The owner whose first waiting connection goes next: of those below their shares of
    // connections and of connects, the one holding the fewest connections; none.
    std::optional<uint32_t> nextOwner() const;
    Waiting take(uint32_t owner);
    void started(uint32_t owner, uint64_t id);
    void relaying(uint64_t id);
    void ended(uint64_t id);
    // The oldest connection of the owner holding the most, when that is more than `owner` holds.
    std::optional<uint64_t> oldestOfLargerHolder(uint32_t owner) const;
    // Connections passed on and not yet relayed, of every owner.
    size_t connecting() const { return passedOn; }
    bool anyWaiting() const { return waitingCount > 0; }
    // Every waiting connection's socket, out of the lines.
    std::vector<int> takeAllWaiting();

private:
    struct Owner {
        std::deque<Waiting> line;
        std::set<uint64_t> connections; // ids grow, so the first is the oldest
        size_t connects = 0;
    };
    struct Held {
        uint32_t owner;
        bool connecting;
    };

    void forgetIfEmpty(uint32_t owner);

    const size_t connectionsPerOwner;
    const size_t connectsPerOwner;
    const size_t waitingPerOwner;
    std::map<uint32_t, Owner> owners; // one entry per user holding something
    std::map<uint64_t, Held> held;
    size_t passedOn = 0;
    size_t waitingCount = 0;
};

} // namespace zoclientd
