/*
 * Tests how a document is cut into records: one whole reply if it fits, otherwise parts that each
 * start with a byte telling whether more follow. The table of cases compares the type, flag and
 * length of each record, while a helper joins the pieces again and compares them with the
 * document. A last test checks the exact bytes of two parts.
 */
#include "testap/config/ApDocumentReply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testap;
using Bytes = std::vector<uint8_t>;

namespace {

// One record as (type, more-follows byte or -1 for a whole reply, bytes of the document it carries).
struct Shape {
    uint8_t type;
    int more;
    size_t length;
    bool operator==(const Shape&) const = default;
};

// Reduces records to their shapes and checks on the way that they are on channel 7 and that their
// pieces, joined in order, give the document again. A part's first byte is the flag, so it is left
// out of both the length and the joined bytes.
std::vector<Shape> shapes(const std::vector<ApRecord>& records, const Bytes& document) {
    std::vector<Shape> list;
    Bytes joined;
    for (const ApRecord& record : records) {
        EXPECT_EQ(record.channel, 7);
        const bool whole = record.type == record::kResponse;
        list.push_back(
            {record.type, whole ? -1 : record.payload[0], record.payload.size() - (whole ? 0 : 1)});
        joined.insert(joined.end(), record.payload.begin() + (whole ? 0 : 1), record.payload.end());
    }
    EXPECT_EQ(joined, document);
    return list;
}

TEST(ApDocumentReply, CutsDocumentsIntoRecords) {
    // A record holds 16373 bytes, and a part spends one of them on its flag, leaving 16372. So
    // 40000 bytes give two full parts and 40000 - 2 * 16372 = 7256 in the last. An empty document
    // still gives one record, and a piece size of 0 or above the limit is brought into range.
    const struct {
        const char* name;
        size_t size;
        bool alwaysParts;
        size_t pieceSize;
        std::vector<Shape> expected;
    } cases[] = {
        {"small", 100, false, ApDocumentReply::kMaxPiece, {{23, -1, 100}}},
        {"one full record", 16373, false, ApDocumentReply::kMaxPiece, {{23, -1, 16373}}},
        {"one byte more", 16374, false, ApDocumentReply::kMaxPiece, {{24, 1, 16372}, {24, 0, 2}}},
        {"large", 40000, false, ApDocumentReply::kMaxPiece, {{24, 1, 16372}, {24, 1, 16372}, {24, 0, 7256}}},
        {"small in parts", 100, true, ApDocumentReply::kMaxPiece, {{24, 0, 100}}},
        {"empty in parts", 0, true, ApDocumentReply::kMaxPiece, {{24, 0, 0}}},
        {"empty", 0, false, ApDocumentReply::kMaxPiece, {{23, -1, 0}}},
        {"short pieces", 7, true, 3, {{24, 1, 3}, {24, 1, 3}, {24, 0, 1}}},
        {"piece size 0 taken as 1", 2, true, 0, {{24, 1, 1}, {24, 0, 1}}},
        {"piece size over a record", 16373, true, 20000, {{24, 1, 16372}, {24, 0, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes step by 7 and wrap at 256, so neighbours differ and a lost or swapped piece
        // shows when the parts are joined.
        Bytes document(c.size);
        for (size_t i = 0; i < c.size; ++i)
            document[i] = static_cast<uint8_t>(i * 7);
        ApDocumentReply reply;
        reply.alwaysParts = c.alwaysParts;
        reply.pieceSize = c.pieceSize;
        EXPECT_EQ(shapes(reply.records(7, record::kConfigPart, document), document), c.expected);
    }
}

TEST(ApDocumentReply, PartsCarryTheirTypeAndTheirBytes) {
    ApDocumentReply reply;
    reply.alwaysParts = true;
    reply.pieceSize = 2;
    // Three bytes in pieces of two: the first part has flag 1 and "ab", the last has flag 0 and
    // "c".
    EXPECT_EQ(reply.records(3, record::kSyncPart, {'a', 'b', 'c'}),
              (std::vector<ApRecord>{{3, 81, {1, 'a', 'b'}}, {3, 81, {0, 'c'}}}));
}

} // namespace
