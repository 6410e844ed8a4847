// test-label: unit
// The loader's messages byte by byte: what a LOAD yields, the link a second instance sends, the
// reply both ways, and which DESTROY counts.
#include "session/loader/LoaderLoadRequest.h"
#include "session/loader/LoaderProtocol.h"
#include "session/loader/LoaderReply.h"
#include "session/support/LoaderTestSupport.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Parse = LoaderLoadRequest::Parse;
using loadertest::loadMessage;

// Works on its own copy, so the shared messages stay whole. The count must not exceed the size, or
// the unsigned subtraction wraps to a huge length.
std::vector<uint8_t> withoutLast(std::vector<uint8_t> bytes, std::size_t count) {
    bytes.resize(bytes.size() - count);
    return bytes;
}

// One message and what parsing it must give. The fields after the expected result are compared
// only when that is Ready; the other cases fill them with blanks.
struct LoadCase {
    const char* name;
    std::vector<uint8_t> bytes;
    Parse expected;
    std::string host;
    uint16_t port;
    std::string configuration;
    bool hasCookies;
    std::string cookies;
};

// googletest prints a parameter through this operator, so a failure shows the case's name.
std::ostream& operator<<(std::ostream& out, const LoadCase& c) {
    return out << c.name;
}

class LoadParsing : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadParsing, ReadsWhatTheBytesHold) {
    const LoadCase& c = GetParam();
    LoaderLoadRequest request;
    // An assertion that stops the test, since the fields below mean nothing after another result.
    ASSERT_EQ(request.parse(c.bytes.data(), c.bytes.size()), c.expected);
    if (c.expected != Parse::Ready)
        return;
    EXPECT_EQ(request.host, c.host);
    EXPECT_EQ(request.port, c.port);
    EXPECT_EQ(request.name, c.configuration);
    EXPECT_EQ(request.hasCookies, c.hasCookies);
    EXPECT_EQ(request.cookies, c.cookies);
}

// 26 bytes: header 7, host and NUL 11, port 2, name and NUL 5, and a last NUL for the empty
// cookies. The cases below count back from this end.
const std::vector<uint8_t> kPlain = loadMessage("ap.example", 443, "corp");

// Taking 4 of the 26 bytes from kPlain leaves 22, so the name is "co"; taking 6 leaves 20, an
// empty name right after the port. Both are Ready, as a name may end with the message. A cookie
// without its NUL is dropped instead. From 7 taken off the port is incomplete and the result is
// Cut. A host of 493 after the 7 byte header has its NUL at offset 500, the last that is accepted;
// at 501 the message is Ignored.
INSTANTIATE_TEST_SUITE_P(
    Loader, LoadParsing,
    testing::Values(
        LoadCase{"Plain", kPlain, Parse::Ready, "ap.example", 443, "corp", false, ""},
        LoadCase{"Cookies", loadMessage("ap", 8443, "corp", "sid=1"), Parse::Ready, "ap", 8443, "corp", true,
                 "sid=1"},
        LoadCase{"NameWithoutItsNul", withoutLast(kPlain, 2), Parse::Ready, "ap.example", 443, "corp", false,
                 ""},
        LoadCase{"CookieWithoutItsNul", withoutLast(loadMessage("ap", 1, "c", "sid"), 1), Parse::Ready, "ap",
                 1, "c", false, ""},
        LoadCase{"NameCutShort", withoutLast(kPlain, 4), Parse::Ready, "ap.example", 443, "co", false, ""},
        LoadCase{"EmptyNameAtTheEnd", withoutLast(kPlain, 6), Parse::Ready, "ap.example", 443, "", false, ""},
        LoadCase{"CutInsideThePort", withoutLast(kPlain, 7), Parse::Cut, "", 0, "", false, ""},
        LoadCase{"CutBeforeThePort", withoutLast(kPlain, 8), Parse::Cut, "", 0, "", false, ""},
        LoadCase{"HostWithoutNul", withoutLast(kPlain, 9), Parse::Cut, "", 0, "", false, ""},
        LoadCase{"SevenBytes", withoutLast(kPlain, kPlain.size() - 7), Parse::Ignored, "", 0, "", false, ""},
        LoadCase{"OtherType", loadertest::destroyMessage(5, 20), Parse::Ignored, "", 0, "", false, ""},
        LoadCase{"HostNulAt500", loadMessage(std::string(493, 'h'), 1, "c"), Parse::Ready,
                 std::string(493, 'h'), 1, "c", false, ""},
        LoadCase{"HostNulAt501", loadMessage(std::string(494, 'h'), 1, "c"), Parse::Ignored, "", 0, "", false,
                 ""}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST(LoaderLoad, RequestIdIsKeptAsItCame) {
    const std::vector<uint8_t> bytes = loadMessage("ap", 1, "c", "", 0xA1B2C3D4);
    LoaderLoadRequest request;
    ASSERT_EQ(request.parse(bytes.data(), bytes.size()), Parse::Ready);
    // The id is compared as four bytes in the order sent, not as a number, so no byte order of the
    // machine comes into it.
    EXPECT_EQ(std::vector<uint8_t>(request.requestId, request.requestId + 4),
              (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}));
}

TEST(LoaderLoad, OnlyTheFirst511BytesAreRead) {
    std::vector<uint8_t> bytes = loadMessage("ap", 1, std::string(600, 'n'));
    LoaderLoadRequest request;
    ASSERT_EQ(request.parse(bytes.data(), bytes.size()), Parse::Ready);
    // Twelve bytes stand before the name: header 7, "ap" and its NUL 3, port 2. Of the 600 letters
    // 511 - 12 = 499 are kept, and the missing NUL does not spoil the request.
    EXPECT_EQ(request.name.size(), loader::kMaxMessage - 12);
}

TEST(LoaderLink, EndsWithTwoNulsAndCountsWhatFollowsTheHeader) {
    const std::vector<uint8_t> link = LoaderLoadRequest::encodeLink("ap", 0x1BB, "corp");
    // The length 15 is the 18 bytes less the type and the length field itself, so it does count
    // the four id bytes, which a link leaves at zero.
    const std::vector<uint8_t> expected = {0x20, 0,    15,   0,   0,   0,   0,   'a', 'p',
                                           0,    0x01, 0xBB, 'c', 'o', 'r', 'p', 0,   0};
    EXPECT_EQ(link, expected);
    LoaderLoadRequest request;
    ASSERT_EQ(request.parse(link.data(), link.size()), Parse::Ready);
    EXPECT_EQ(request.host, "ap");
    EXPECT_EQ(request.port, 0x1BB);
    EXPECT_EQ(request.name, "corp");
    // The second NUL is an empty text after the name, which counts as no cookies.
    EXPECT_FALSE(request.hasCookies);
}

TEST(LoaderLink, At511BytesItGoesBeyondItDoesNot) {
    // 7 + 400 + 1 + 2 + 99 + 2 = 511: header, host, its NUL, port, name and the two NULs.
    EXPECT_EQ(LoaderLoadRequest::encodeLink(std::string(400, 'h'), 1, std::string(99, 'c')).size(), 511u);
    // One letter more makes 512, and the link comes back empty rather than shortened, so a caller
    // has to check for that.
    EXPECT_TRUE(LoaderLoadRequest::encodeLink(std::string(400, 'h'), 1, std::string(100, 'c')).empty());
}

TEST(LoaderReplyBytes, FailureIsSeventeenBytesOfLengthFourteen) {
    // The length 14 is 17 less the first 3 bytes. The error 5030171 is 0x004CC11B, written high
    // byte first.
    const std::vector<uint8_t> expected = {0x21, 0, 14, 1, 2, 3, 4, 0, 0, 0, 0, 0x00, 0x4C, 0xC1, 0x1B, 0, 0};
    EXPECT_EQ(loadertest::replyBytes(0x01020304, 0, 5030171), expected);
}

TEST(LoaderReplyBytes, SuccessCarriesHandleAndBothStrings) {
    // The strings with their NULs take 2 and 4 bytes, so the reply has 15 + 6 = 21 bytes and the
    // length is 18.
    const std::vector<uint8_t> expected = {0x21, 0, 18, 9, 9,   9, 9,   0,   0,   0x12, 0x34,
                                           0,    0, 0,  0, 'u', 0, 't', 'g', 't', 0};
    EXPECT_EQ(loadertest::replyBytes(0x09090909, 0x1234, 0, "u", "tgt"), expected);
}

TEST(LoaderReplyBytes, StringsThatDoNotFitAreBothSentEmpty) {
    LoaderReply reply;
    reply.redirectUrl = std::string(300, 'u');
    reply.redirectTarget = std::string(195, 't');
    // Starts as true so that the check below shows encode clearing it, not merely leaving it
    // alone.
    bool dropped = true;
    // 15 fixed bytes, 300 + 1 for the URL and 195 + 1 for the target make 512, exactly the limit.
    EXPECT_EQ(reply.encode(dropped).size(), loader::kMaxReply);
    EXPECT_FALSE(dropped);
    // The 513th byte. The URL would still fit by itself, but it goes too, so a reply never carries
    // one string without the other.
    reply.redirectTarget += "t";
    const std::vector<uint8_t> bytes = reply.encode(dropped);
    EXPECT_TRUE(dropped);
    EXPECT_EQ(bytes.size(), loader::kReplyFixedSize);
    EXPECT_EQ(bytes[2], 14);
}

// Bytes and whether decode must take them; what it reads from them is checked in a test of its own
// further down.
struct ReplyCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool valid;
};

std::ostream& operator<<(std::ostream& out, const ReplyCase& c) {
    return out << c.name;
}

class ReplyDecoding : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyDecoding, AcceptsOnlyRepliesOfItsForm) {
    LoaderReply reply;
    EXPECT_EQ(reply.decode(GetParam().bytes.data(), GetParam().bytes.size()), GetParam().valid);
}

// Changes one byte of a copy. The index is not checked, so it must lie inside the message.
std::vector<uint8_t> withByte(std::vector<uint8_t> bytes, std::size_t at, uint8_t value) {
    bytes[at] = value;
    return bytes;
}

// The shortest valid reply, 17 bytes with both strings empty; the rejected cases below each differ
// from it in one respect.
const std::vector<uint8_t> kFailure = loadertest::replyBytes(0, 0, 5030171);

// Sixteen bytes are one short of the fixed part, 0x20 is the type of a LOAD, and a length of 13 is
// one less than the two NULs of empty strings need.
INSTANTIATE_TEST_SUITE_P(
    Loader, ReplyDecoding,
    testing::Values(ReplyCase{"Failure", kFailure, true},
                    ReplyCase{"Success", loadertest::replyBytes(0, 7, 0, "https://x", "t"), true},
                    ReplyCase{"SixteenBytes", withoutLast(kFailure, 1), false},
                    ReplyCase{"OtherType", withByte(kFailure, 0, 0x20), false},
                    ReplyCase{"LengthThirteen", withByte(kFailure, 2, 13), false}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(LoaderReplyBytes, DecodeReadsHandleErrorAndStrings) {
    const std::vector<uint8_t> bytes = loadertest::replyBytes(0, 0x01020304, 0, "https://x/y", "frame");
    LoaderReply reply;
    ASSERT_TRUE(reply.decode(bytes.data(), bytes.size()));
    EXPECT_EQ(reply.handle, 0x01020304u);
    EXPECT_EQ(reply.error, 0u);
    EXPECT_EQ(reply.redirectUrl, "https://x/y");
    EXPECT_EQ(reply.redirectTarget, "frame");
}

// The size has to match exactly: 12 bytes with the right type are rejected, and so are 11 bytes
// with the type of a LOAD.
TEST(LoaderDestroy, OnlyElevenBytesOfItsTypeCount) {
    uint32_t handle = 0;
    const std::vector<uint8_t> exact = loadertest::destroyMessage(0x0A0B0C0D);
    ASSERT_TRUE(loader::parseDestroy(exact.data(), exact.size(), handle));
    EXPECT_EQ(handle, 0x0A0B0C0Du);
    const std::vector<uint8_t> longer = loadertest::destroyMessage(7, 12);
    EXPECT_FALSE(loader::parseDestroy(longer.data(), longer.size(), handle));
    const std::vector<uint8_t> load = withByte(exact, 0, loader::kTypeLoad);
    EXPECT_FALSE(loader::parseDestroy(load.data(), load.size(), handle));
}

} // namespace
