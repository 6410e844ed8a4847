/*
 * Keeps two maps in step: pieces says which texts answer for a code, and covered joins touching
 * pieces into longer runs. fillGaps and assign change pieces and then call cover, so both maps
 * describe the same codes; find reads pieces alone.
 */
#include "base/ezo/EzoMessageRanges.h"

#include <algorithm>
#include <iterator>

const EzoMessageEntry* EzoMessageRanges::find(uint32_t code) const {
    // Pieces do not overlap, so only the last one starting at or before code can hold it.
    auto after = pieces.upper_bound(code);
    if (after == pieces.begin())
        return nullptr;
    const auto& [first, piece] = *std::prev(after);
    return piece.last >= code ? piece.texts.get() : nullptr;
}

bool EzoMessageRanges::fillGaps(uint32_t first, uint32_t last, const Texts& texts) {
    auto it = covered.upper_bound(first);
    if (it != covered.begin() && std::prev(it)->second >= first)
        --it;
    bool held = false;
    uint64_t next = first; // the first code not yet looked at; past last when all were
    // With 10-20 and 30-40 covered, filling 15-50 adds the pieces 21-29 and 41-50.
    for (; it != covered.end() && it->first <= last; ++it) {
        held = true;
        if (it->first > next)
            pieces.emplace(static_cast<uint32_t>(next), Piece{it->first - 1, texts});
        next = std::max<uint64_t>(next, uint64_t{it->second} + 1);
    }
    if (next <= last)
        pieces.emplace(static_cast<uint32_t>(next), Piece{last, texts});
    cover(first, last);
    return held;
}

void EzoMessageRanges::assign(uint32_t first, uint32_t last, const Texts& texts) {
    auto it = pieces.upper_bound(first);
    if (it != pieces.begin() && std::prev(it)->second.last >= first)
        --it;
    // Pieces inside the range go; the two it may cut keep their outer parts.
    while (it != pieces.end() && it->first <= last) {
        const uint32_t start = it->first;
        const Piece piece = it->second;
        it = pieces.erase(it);
        if (start < first)
            pieces.emplace(start, Piece{first - 1, piece.texts});
        // Assigning 20-30 inside a piece 10-40 leaves 10-19 and 31-40; the comparison keeps last +
        // 1 from wrapping.
        if (piece.last > last)
            it = pieces.emplace(last + 1, Piece{piece.last, piece.texts}).first;
    }
    pieces.emplace(first, Piece{last, texts});
    cover(first, last);
}

void EzoMessageRanges::cover(uint32_t first, uint32_t last) {
    auto it = covered.upper_bound(first);
    // Touching runs merge too: 10-20 and 21-30 become 10-30. The 64-bit sums keep UINT32_MAX + 1
    // from wrapping.
    if (it != covered.begin() && uint64_t{std::prev(it)->second} + 1 >= first)
        --it;
    uint32_t start = first;
    uint32_t end = last;
    while (it != covered.end() && it->first <= uint64_t{last} + 1) {
        start = std::min(start, it->first);
        end = std::max(end, it->second);
        it = covered.erase(it);
    }
    covered.emplace(start, end);
}
