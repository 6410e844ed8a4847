#pragma once

// How much of something every user of the daemon shares each owner (a user id, as the kernel names
// the socket's) holds: the relay's connections, the datagram flows. What is full takes from the
// largest holder before it refuses another owner, so one user's flood never keeps another user's
// first connection or datagram out, and a lone user may hold it all.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

namespace zoclientd {

class OwnerShares {
public:
    void add(uint32_t owner) { ++held[owner]; }
    void remove(uint32_t owner);
    size_t of(uint32_t owner) const;
    // Owners holding something.
    size_t holders() const { return held.size(); }
    // The owner holding the most, when that is at least two more than `holding` (what the one
    // asking holds); none otherwise. One more is not enough: taking it would leave the asker one
    // ahead, and the two would take from each other at every new one.
    std::optional<uint32_t> aheadOf(size_t holding) const;

private:
    // Owners holding nothing have no entry: one per user holding something.
    std::map<uint32_t, size_t> held;
};

} // namespace zoclientd
