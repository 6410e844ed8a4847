#pragma once

#include "base/ezo/EzoMessageEntry.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

// The code ranges of catalogue documents ("<first>-<last> <text>"), kept as ranges: a line costs
// one shared entry and at most a few pieces, however many codes it names, so a document loads in
// time and memory that grow with its size. The pieces never overlap. Not locked: the catalogue's
// lock covers it.
class EzoMessageRanges {
public:
    using Texts = std::shared_ptr<const EzoMessageEntry>;

    // The texts of the range holding the code, or null.
    const EzoMessageEntry* find(uint32_t code) const;
    // Gives the codes of [first, last] that no range holds yet to texts; true when some code of it
    // was held already (those keep their texts).
    bool fillGaps(uint32_t first, uint32_t last, const Texts& texts);
    // Gives every code of [first, last] to texts.
    void assign(uint32_t first, uint32_t last, const Texts& texts);
    size_t pieceCount() const { return pieces.size(); }

private:
    struct Piece {
        uint32_t last;
        Texts texts;
    };

    // Adds [first, last] to the covered codes, merging what it overlaps or touches.
    void cover(uint32_t first, uint32_t last);

    std::map<uint32_t, Piece> pieces; // by first code
    // The union of the pieces, merged where they touch (first -> last): a gap search walks only
    // what it then merges away, so lines that repeat a wide range cost no more than the first.
    std::map<uint32_t, uint32_t> covered;
};
