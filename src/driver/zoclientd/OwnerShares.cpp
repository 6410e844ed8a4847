/*
 * Keeps a count per owner, drops an owner whose count reaches zero, and names the one to take from
 * when a shared resource is full.
 */
#include "driver/zoclientd/OwnerShares.h"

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

std::optional<uint32_t> OwnerShares::aheadOf(size_t holding) const {
    std::optional<uint32_t> largest;
    // With `holding` 3, `most` starts at 4, so only a count of 5 or more qualifies; on a tie the
    // lowest owner id stays.
    size_t most = holding + 1;
    for (const auto& [holder, count] : held) {
        if (count > most) {
            most = count;
            largest = holder;
        }
    }
    return largest;
}

} // namespace zoclientd
