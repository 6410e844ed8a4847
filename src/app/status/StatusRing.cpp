/*
 * Keeps recent traffic totals in a ring and derives rates from the newest and the oldest sample
 * held.
 */
#include "app/status/StatusRing.h"

namespace {

// A counter that went back (the totals were reset) shows no traffic rather than a wrapped number.
double perSecond(uint64_t now, uint64_t before, double elapsedMs) {
    return now < before ? 0.0 : static_cast<double>(now - before) * 1000.0 / elapsedMs;
}

} // namespace

std::optional<StatusRing::Rates> StatusRing::add(int64_t nowMs, uint64_t bitsDown, uint64_t bitsUp) {
    // current begins at 4, so the first sample lands in slot 0 and the sixth overwrites it.
    current = (current + 1) % kSlots;
    slots[current] = {true, nowMs, bitsDown, bitsUp};
    size_t oldest = current;
    for (size_t i = 0; i < kSlots; ++i) {
        if (slots[i].filled && slots[i].clockMs < slots[oldest].clockMs)
            oldest = i;
    }
    // The comparison above is strict, so samples with equal times count as no older one.
    if (oldest == current)
        return std::nullopt;
    const double elapsedMs = static_cast<double>(nowMs - slots[oldest].clockMs);
    if (!(elapsedMs > 0))
        return std::nullopt;
    // For example, 8000 more bits over 4000 ms give 2000 bits per second.
    return Rates{perSecond(bitsDown, slots[oldest].bitsDown, elapsedMs),
                 perSecond(bitsUp, slots[oldest].bitsUp, elapsedMs)};
}
