/*
 * Checks how ApSettingsUpload puts a document together from a header, chunks and an end, passed
 * one record at a time to take. The returned step tells what the record was, and faults collects
 * what was wrong. A record with the right layout but a bad size still counts as its step and
 * leaves a fault, whereas one that breaks the layout or the order is Malformed.
 */
#include "testap/config/ApSettingsUpload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testap::ApSettingsUpload;
using Step = ApSettingsUpload::Step;
using Bytes = std::vector<uint8_t>;

namespace {

// Builds 01, the total as four bytes with the highest first, the agent text, a NUL and 01. A total
// of 40000 (0x9C40) gives 0, 0, 0x9C, 0x40, as each cast keeps the low eight bits.
Bytes header(uint32_t total, const std::string& agent = "Ambrel") {
    Bytes payload{1, uint8_t(total >> 24), uint8_t(total >> 16), uint8_t(total >> 8), uint8_t(total)};
    payload.insert(payload.end(), agent.begin(), agent.end());
    payload.push_back(0);
    payload.push_back(1);
    return payload;
}

// The length and the closing NUL add 6 bytes to the data with the leading 2, so a full chunk of
// 16367 bytes makes a payload of 16373.
Bytes chunk(const std::string& data) {
    const auto n = static_cast<uint32_t>(data.size());
    Bytes payload{2, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    payload.insert(payload.end(), data.begin(), data.end());
    payload.push_back(0);
    return payload;
}

const Bytes kEnd{3};

TEST(ApSettingsUpload, CollectsAFaultlessUpload) {
    ApSettingsUpload upload;
    const std::string data(40000, 'x');
    EXPECT_EQ(upload.take(header(40000, "Ambrel/4.5")), Step::Header);
    EXPECT_TRUE(upload.started());
    // substr cuts the last piece short: after two full chunks it starts at 32734 and gives the
    // remaining 7266 bytes.
    for (size_t at = 0; at < data.size(); at += ApSettingsUpload::kMaxChunk)
        EXPECT_EQ(upload.take(chunk(data.substr(at, ApSettingsUpload::kMaxChunk))), Step::Chunk);
    EXPECT_FALSE(upload.ended());
    EXPECT_EQ(upload.take(kEnd), Step::End);
    EXPECT_TRUE(upload.ended());
    EXPECT_EQ(upload.announced(), 40000u);
    EXPECT_EQ(upload.userAgent(), "Ambrel/4.5");
    EXPECT_TRUE(upload.data() == data); // too long to print
    EXPECT_EQ(upload.chunkSizes(), (std::vector<size_t>{16367, 16367, 7266}));
    EXPECT_TRUE(upload.faults().empty());
}

// The announced total is compared when the end arrives, so the cases that stop earlier report no
// mismatch. In the case of a chunk longer than said, n is 1 and calls for 7 bytes, but 8 arrive.
// In the one without its NUL the 7 bytes fit, and it is the last byte, b instead of 0, that gives
// it away.
TEST(ApSettingsUpload, JudgesEverySequence) {
    const struct {
        const char* name;
        std::vector<Bytes> records;
        std::vector<Step> steps;
        std::vector<std::string> faults;
    } cases[] = {
        {"empty document", {header(0), kEnd}, {Step::Header, Step::End}, {}},
        {"total not matching",
         {header(5), chunk("abc"), kEnd},
         {Step::Header, Step::Chunk, Step::End},
         {"3 bytes where the header announced 5"}},
        {"chunk over the limit",
         {header(16368), chunk(std::string(16368, 'a')), kEnd},
         {Step::Header, Step::Chunk, Step::End},
         {"a chunk of 16368 bytes"}},
        {"empty chunk",
         {header(0), chunk(""), kEnd},
         {Step::Header, Step::Chunk, Step::End},
         {"a chunk of 0 bytes"}},
        {"chunk first", {chunk("a")}, {Step::Malformed}, {"a chunk before the header"}},
        {"end first", {kEnd}, {Step::Malformed}, {"an end before the header"}},
        {"second header", {header(1), header(1)}, {Step::Header, Step::Malformed}, {"a second header"}},
        {"after the end",
         {header(0), kEnd, chunk("a")},
         {Step::Header, Step::End, Step::Malformed},
         {"a record after the end"}},
        {"empty record", {Bytes{}}, {Step::Malformed}, {"an empty record"}},
        {"unknown kind", {Bytes{4}}, {Step::Malformed}, {"a record that begins with 4"}},
        {"header without its 1",
         {Bytes{1, 0, 0, 0, 0, 'A', 0}},
         {Step::Malformed},
         {"a header of 7 bytes not laid out as 01, u32, text, 01"}},
        {"header without NUL",
         {Bytes{1, 0, 0, 0, 0, 'A', 1}},
         {Step::Malformed},
         {"a header of 7 bytes not laid out as 01, u32, text, 01"}},
        {"chunk longer than said",
         {header(1), Bytes{2, 0, 0, 0, 1, 'a', 'b', 0}},
         {Step::Header, Step::Malformed},
         {"a chunk of 8 bytes not laid out as 02, u32 n, n bytes, 00"}},
        {"chunk without its NUL",
         {header(1), Bytes{2, 0, 0, 0, 1, 'a', 'b'}},
         {Step::Header, Step::Malformed},
         {"a chunk of 7 bytes not laid out as 02, u32 n, n bytes, 00"}},
        {"end with more", {header(0), Bytes{3, 0}}, {Step::Header, Step::Malformed}, {"an end of 2 bytes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, because the order rules depend on what was taken before.
        ApSettingsUpload upload;
        std::vector<Step> steps;
        for (const Bytes& record : c.records)
            steps.push_back(upload.take(record));
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(upload.faults(), c.faults);
    }
}

TEST(ApSettingsUpload, EndsAnUploadThatOutgrowsItsBound) {
    ApSettingsUpload upload;
    ASSERT_EQ(upload.take(header(0)), Step::Header);
    const Bytes full = chunk(std::string(ApSettingsUpload::kMaxChunk, 'a'));
    size_t taken = 0;
    // With the bound of 1048576 named in the message, 64 full chunks fit (1047488 bytes) and the
    // 65th would pass it. The header announced 0, yet these chunks are still accepted.
    while (taken + ApSettingsUpload::kMaxChunk <= ApSettingsUpload::kMaxData) {
        ASSERT_EQ(upload.take(full), Step::Chunk);
        taken += ApSettingsUpload::kMaxChunk;
    }
    EXPECT_EQ(upload.take(full), Step::Malformed);
    // The chunk that goes over the bound is dropped whole, not cut to fit.
    EXPECT_EQ(upload.data().size(), taken);
    EXPECT_EQ(upload.faults().back(), "more than 1048576 bytes");
}

} // namespace
