#pragma once

// The TCP relay's connections by owner (the user id of the application's socket): those passed on
// and not yet relayed (asking the controller or connecting), those relayed, and those accepted that
// wait their turn. An owner has at most its share passed on at once, so that connects that hang
// (a destination dropping them) hold up only their owner's next connections, and the turn goes to
// the owner holding the fewest. Owned by the relay's loop thread.
//
// Each owner's part of the relay's descriptors, its relayed connections and its line together, is
// what they leave divided among the owners holding something and one more: the parts of all leave
// a user who comes next as much as each has, and shrink as users come.

#include "driver/zoclientd/OwnerShares.h"
#include "platform/net/Resolve.h"

#include <chrono>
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
    // Held by a relayed connection: the accepted socket, the relay's own and two pipes.
    static constexpr size_t kDescriptorsEach = 6;

    struct Bounds {
        size_t connections; // relayed or passed on, per owner; 0: the owner's part of the descriptors
        size_t connects;    // passed on and not yet relayed, per owner
        size_t waiting;     // in an owner's line, at most
        size_t descriptors; // what the relay may hold in all
    };
    struct Waiting {
        int socket;
        uint64_t inode; // the application's socket, whose process is looked for at its turn
        platform::Ipv4Endpoint source;
        platform::Ipv4Endpoint original;
        std::chrono::steady_clock::time_point since; // accepted
        bool lookedFor = false;                      // its process not found within a look-up's budget
    };

    explicit ConnectionShares(const Bounds& bounds);

    // Of each of `users` owners holding something: the connections it may hold, and its line.
    size_t share(size_t users) const;
    size_t line(size_t users) const;
    // Puts the accepted connection at the end of its owner's line; false when that line is full.
    bool wait(uint32_t owner, const Waiting& waiting);
    // The owner whose first waiting connection goes next: of those below their shares of
    // connections and of connects, the one holding the fewest connections; none.
    std::optional<uint32_t> nextOwner() const;
    Waiting take(uint32_t owner);
    // Puts a connection taken from its owner's line back at its head, its process not found within a
    // look-up's budget: its place (its time waited) is kept, and its owner's line is passed over
    // until resumeLookUps, so that its next look-up is its owner's next turn while others go.
    void lookUpLater(uint32_t owner, Waiting waiting);
    void resumeLookUps();
    void started(uint32_t owner, uint64_t id);
    void relaying(uint64_t id);
    void ended(uint64_t id);
    // The oldest connection of the owner holding the most, when that is at least two more than
    // `owner` holds.
    std::optional<uint64_t> oldestOfLargerHolder(uint32_t owner) const;
    // Where room is made when none is left for even an accepted connection, whoever it is of: the
    // newest waiting connection of the longest line, out of it; else the oldest connection of an
    // owner holding two or more.
    std::optional<int> takeNewestOfLongestLine();
    std::optional<uint64_t> oldestOfLargestHolder() const;
    // Connections passed on and not yet relayed, of every owner.
    size_t connecting() const { return passedOn; }
    bool anyWaiting() const { return waitingCount > 0; }
    size_t waiting() const { return waitingCount; }
    // When the connection that has waited longest was accepted; none when none waits.
    std::optional<std::chrono::steady_clock::time_point> longestWaitingSince() const;
    // The connections accepted at `cutoff` or before, out of their lines.
    std::vector<Waiting> takeWaitingSince(std::chrono::steady_clock::time_point cutoff);
    size_t heldBy(uint32_t owner) const { return relayed.of(owner); }
    // Every waiting connection's socket, out of the lines.
    std::vector<int> takeAllWaiting();

private:
    struct Owner {
        std::deque<Waiting> line;
        std::set<uint64_t> connections; // ids grow, so the first is the oldest
        size_t connects = 0;
        bool lookUpLater = false;
    };
    struct Held {
        uint32_t owner;
        bool connecting;
    };

    size_t part(size_t users) const { return bounds.descriptors / (users + 1); }
    // Owners holding something, with `owner` among them.
    size_t usersWith(uint32_t owner) const { return owners.size() + (owners.count(owner) == 0 ? 1 : 0); }
    void forgetIfEmpty(uint32_t owner);
    // The oldest connection of the owner the shares find ahead of one holding `holding`.
    std::optional<uint64_t> oldestOfHolderAheadOf(size_t holding) const;

    const Bounds bounds;
    std::map<uint32_t, Owner> owners; // one entry per user holding something
    OwnerShares relayed;              // connections relayed or passed on, by owner
    std::map<uint64_t, Held> held;
    size_t passedOn = 0;
    size_t waitingCount = 0;
};

} // namespace zoclientd
