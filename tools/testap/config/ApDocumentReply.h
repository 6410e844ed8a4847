#pragma once

#include "testap/record/ApRecord.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testap {

// The records that carry a document to the client on a channel: one RESPONSE 23 when it fits and
// parts are not asked for, else parts of partType (CONFIG_PART 24, FILE_PART 26 or SYNC_PART 81),
// each a u8 more-follows (1, or 0 on the last) and a piece of at most pieceSize bytes. An empty
// document in parts is the one record 00.
struct ApDocumentReply {
    // The longest piece that fits a record on a channel next to its more-follows byte.
    static constexpr size_t kMaxPiece = kMaxChannelPayload - 1;

    bool alwaysParts = false;
    size_t pieceSize = kMaxPiece; // taken as 1 to kMaxPiece

    std::vector<ApRecord> records(uint16_t channel, uint8_t partType,
                                  const std::vector<uint8_t>& document) const;
};

} // namespace testap
