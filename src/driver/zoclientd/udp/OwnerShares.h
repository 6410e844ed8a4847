#pragma once

// How much of something every user of the daemon shares each owner (a user id, as the kernel names
// the socket's) holds. A table that fills takes from the largest holder before it refuses another
// owner, so one user's flood never keeps another user's first connection or datagram out.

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
    // The owner holding the most, when that is more than `owner` holds; none otherwise.
    std::optional<uint32_t> largerHolderThan(uint32_t owner) const;

private:
    // Owners holding nothing have no entry: one per user holding something.
    std::map<uint32_t, size_t> held;
};

} // namespace zoclientd
