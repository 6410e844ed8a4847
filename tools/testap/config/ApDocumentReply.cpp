/*
 * Cuts a document into the records that carry it, or wraps it whole in one response when it fits
 * and parts are not forced.
 */
#include "testap/config/ApDocumentReply.h"

#include <algorithm>

namespace testap {

std::vector<ApRecord> ApDocumentReply::records(uint16_t channel, uint8_t partType,
                                               const std::vector<uint8_t>& document) const {
    if (!alwaysParts && document.size() <= kMaxChannelPayload)
        return {{channel, record::kResponse, document}};
    // A piece size of 0 would never advance done and the loop would not end.
    const size_t piece = std::clamp<size_t>(pieceSize, 1, kMaxPiece);
    std::vector<ApRecord> parts;
    size_t done = 0;
    do {
        const size_t length = std::min(piece, document.size() - done);
        ApRecord part{channel, partType, {}};
        part.payload.reserve(length + 1);
        // With pieces of 4, a document of 10 bytes goes out as 4, 4 and 2 bytes flagged 1, 1 and
        // 0.
        part.payload.push_back(done + length < document.size() ? 1 : 0);
        part.payload.insert(part.payload.end(), document.begin() + static_cast<std::ptrdiff_t>(done),
                            document.begin() + static_cast<std::ptrdiff_t>(done + length));
        parts.push_back(std::move(part));
        done += length;
    } while (done < document.size());
    return parts;
}

} // namespace testap
