/*
 * Keeps a count per owner in a map and drops the entry when its count reaches zero, so the search
 * for a larger holder walks current holders only.
 */
#include "driver/zoclientd/udp/OwnerShares.h"

namespace zoclientd {

void OwnerShares::remove(uint32_t owner) {
    auto found = held.find(owner);
    if (found != held.end() && --found->second == 0)
        held.erase(found);
}

size_t OwnerShares::of(uint32_t owner) const {
    auto found = held.find(owner);
    return found == held.end() ? 0 : found->second;
}

std::optional<uint32_t> OwnerShares::largerHolderThan(uint32_t owner) const {
    const size_t own = of(owner);
    std::optional<uint32_t> largest;
    size_t most = own;
    for (const auto& [holder, count] : held) {
        // Strictly more, so a tie with the asker yields none.
        if (count > most) {
            most = count;
            largest = holder;
        }
    }
    return largest;
}

} // namespace zoclientd
