/*
 * Feeds text to the parser of upgrade and logout requests and checks its verdict, the parsed
 * fields and the refusal text. The parser gathers bytes over several append calls and answers
 * NeedMore until the blank line ends the head. From then on it is Complete and puts further bytes
 * aside as the remainder, or it is Refused and stays so. Single tests cover this behaviour over
 * time, while a table covers the form of the request.
 */
#include "testap/upgrade/UpgradeRequestParser.h"

#include <gtest/gtest.h>

#include <string>

using testap::UpgradeRequestParser;
using ParserStatus = testap::UpgradeRequestParser::Status;

namespace {

const std::string kGoodRequest = "GET /zo/tunnel HTTP/1.0\r\n"
                                 "Host: ap.example.test:8443\r\n"
                                 "User-Agent: Ambrel/4.5 (WinNT/2000/XP)\r\n"
                                 "Upgrade: QRTP/1.1\r\n"
                                 "Connection: Upgrade\r\n"
                                 "Cookie: ZOAK=k1; ZOSID=s2\r\n"
                                 "\r\n";

// The size is passed along, so text with zero bytes in it arrives whole.
ParserStatus feed(UpgradeRequestParser& parser, const std::string& text) {
    return parser.append(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(UpgradeRequestParser, KeepsEveryHeaderOfAGoodRequest) {
    UpgradeRequestParser parser;
    ASSERT_EQ(feed(parser, kGoodRequest), ParserStatus::Complete) << parser.error();
    const testap::UpgradeRequest& request = parser.request();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/zo/tunnel");
    EXPECT_EQ(request.version, "HTTP/1.0");
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Host", "ap.example.test:8443"},
        {"User-Agent", "Ambrel/4.5 (WinNT/2000/XP)"},
        {"Upgrade", "QRTP/1.1"},
        {"Connection", "Upgrade"},
        {"Cookie", "ZOAK=k1; ZOSID=s2"}};
    // Headers must keep the order and the spelling in which they were sent.
    EXPECT_EQ(request.headers, expected);
    EXPECT_EQ(request.raw, kGoodRequest);
    EXPECT_EQ(request.cookie("ZOSID"), "s2");
    EXPECT_EQ(request.cookie("ZOAK"), "k1");
    // "ZO" begins both cookie names, yet it finds nothing: a cookie is matched by its whole name,
    // and a missing one gives an empty string.
    EXPECT_EQ(request.cookie("ZO"), "");
    EXPECT_TRUE(parser.remainder().empty());
}

TEST(UpgradeRequestParser, CompletesOnlyAtTheBlankLineWhenFedByteByByte) {
    UpgradeRequestParser parser;
    // The loop stops one byte short, so the final line feed is the single byte that may complete
    // the request.
    for (size_t i = 0; i + 1 < kGoodRequest.size(); ++i)
        ASSERT_EQ(feed(parser, kGoodRequest.substr(i, 1)), ParserStatus::NeedMore) << "byte " << i;
    EXPECT_EQ(feed(parser, "\n"), ParserStatus::Complete);
    // The header was sent as "Host"; the lookup ignores case.
    EXPECT_EQ(parser.request().value("host"), "ap.example.test:8443");
}

TEST(UpgradeRequestParser, KeepsBytesAfterTheHeadForTheRecordReader) {
    UpgradeRequestParser parser;
    // The three bytes of an empty type 9 record arrive in two parts, two with the head and one
    // later. Both parts must end up in the remainder, in order, and leave the raw head as it was.
    // The explicit lengths keep the zero bytes.
    ASSERT_EQ(feed(parser, kGoodRequest + std::string("\x09\x00", 2)), ParserStatus::Complete);
    EXPECT_EQ(feed(parser, std::string("\x00", 1)), ParserStatus::Complete);
    EXPECT_EQ(parser.remainder(), (std::vector<uint8_t>{0x09, 0x00, 0x00}));
    EXPECT_EQ(parser.request().raw, kGoodRequest);
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores.
struct RequestCase {
    const char* name;
    std::string text;
    ParserStatus status;
    const char* error; // start of the refusal text
};

class RequestTable : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestTable, JudgesTheRequest) {
    const RequestCase& c = GetParam();
    // The small limit lets the over-long rows stay short; all other rows must fit into 256 bytes
    // to be judged on their content.
    UpgradeRequestParser parser(256);
    EXPECT_EQ(feed(parser, c.text), c.status) << parser.error();
    // Only the start of the text is compared, so a row may give just "path" or "version". An empty
    // string matches whatever the parser reports, which leaves such rows to the status check.
    EXPECT_EQ(parser.error().rfind(c.error, 0), 0u) << parser.error();
}

// Completes a valid upgrade after the request line, so that a row using it can be refused only for
// what stands before it.
const std::string kTail = "Host: h\r\nUpgrade: QRTP/1.1\r\nConnection: Upgrade\r\n\r\n";

// Accepted rows show what is tolerated: header names and the protocol in any case, blanks or a tab
// around values, Upgrade as one item of a Connection list, and bare line feeds. The path, in
// contrast, is case-sensitive. A logout needs Host but neither Upgrade nor Connection. Of the
// over-long rows, one has 25 + 3 + 300 = 328 bytes and is refused without waiting for its end; the
// other is complete, but has 25 + 205 + 51 = 281 bytes.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestTable,
    testing::Values(
        RequestCase{"Minimal", "GET /zo/tunnel HTTP/1.0\r\n" + kTail, ParserStatus::Complete, ""},
        RequestCase{"Http11", "GET /zo/tunnel HTTP/1.1\r\n" + kTail, ParserStatus::Complete, ""},
        RequestCase{"OddCaseAndBlanks",
                    "GET /zo/tunnel HTTP/1.0\r\nhOsT:h\r\nUPGRADE:   qrtp/1.1  \r\nconnection:\tkeep-alive, "
                    "upgrade \r\n\r\n",
                    ParserStatus::Complete, ""},
        RequestCase{"BareLineFeeds",
                    "GET /zo/tunnel HTTP/1.0\nHost: h\nUpgrade: QRTP/1.1\nConnection: Upgrade\n\n",
                    ParserStatus::Complete, ""},
        RequestCase{"Unfinished", "GET /zo/tunnel HTTP/1.0\r\nHost: h\r\n", ParserStatus::NeedMore, ""},
        RequestCase{"MissingUpgrade", "GET /zo/tunnel HTTP/1.0\r\nHost: h\r\nConnection: Upgrade\r\n\r\n",
                    ParserStatus::Refused, "no Upgrade header"},
        RequestCase{"OtherUpgrade",
                    "GET /zo/tunnel HTTP/1.0\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
                    ParserStatus::Refused, "Upgrade \"websocket\" is not QRTP/1.1"},
        RequestCase{"MissingConnection", "GET /zo/tunnel HTTP/1.0\r\nHost: h\r\nUpgrade: QRTP/1.1\r\n\r\n",
                    ParserStatus::Refused, "no Connection: Upgrade header"},
        RequestCase{"ConnectionClose",
                    "GET /zo/tunnel HTTP/1.0\r\nHost: h\r\nUpgrade: QRTP/1.1\r\nConnection: close\r\n\r\n",
                    ParserStatus::Refused, "no Connection: Upgrade header"},
        RequestCase{"MissingHost",
                    "GET /zo/tunnel HTTP/1.0\r\nUpgrade: QRTP/1.1\r\nConnection: Upgrade\r\n\r\n",
                    ParserStatus::Refused, "no Host header"},
        RequestCase{"WrongPath", "GET /zo/tunnel2 HTTP/1.0\r\n" + kTail, ParserStatus::Refused,
                    "path \"/zo/tunnel2\" is not /zo/tunnel or /zo/logout"},
        RequestCase{"Logout", "GET /zo/logout HTTP/1.1\r\nHost: h\r\nCookie: ZOSID=s\r\n\r\n",
                    ParserStatus::Complete, ""},
        RequestCase{"LogoutWithoutHost", "GET /zo/logout HTTP/1.1\r\nCookie: ZOSID=s\r\n\r\n",
                    ParserStatus::Refused, "no Host header"},
        RequestCase{"LogoutPost", "POST /zo/logout HTTP/1.1\r\nHost: h\r\n\r\n", ParserStatus::Refused,
                    "method \"POST\" is not GET"},
        RequestCase{"PathCase", "GET /ZO/tunnel HTTP/1.0\r\n" + kTail, ParserStatus::Refused, "path"},
        RequestCase{"WrongMethod", "POST /zo/tunnel HTTP/1.0\r\n" + kTail, ParserStatus::Refused,
                    "method \"POST\" is not GET"},
        RequestCase{"WrongVersion", "GET /zo/tunnel HTTP/2\r\n" + kTail, ParserStatus::Refused, "version"},
        RequestCase{"DoubleBlankInRequestLine", "GET  /zo/tunnel HTTP/1.0\r\n" + kTail, ParserStatus::Refused,
                    "malformed request line"},
        RequestCase{"LeadingBlankLine", "\r\nGET /zo/tunnel HTTP/1.0\r\n" + kTail, ParserStatus::Refused,
                    "empty request line"},
        RequestCase{"HeaderWithoutColon", "GET /zo/tunnel HTTP/1.0\r\nHost h\r\n" + kTail,
                    ParserStatus::Refused, "malformed header line"},
        RequestCase{"BlankBeforeColon", "GET /zo/tunnel HTTP/1.0\r\nHost : h\r\n" + kTail,
                    ParserStatus::Refused, "malformed header name"},
        RequestCase{"FoldedHeader", "GET /zo/tunnel HTTP/1.0\r\nUser-Agent: a\r\n b\r\n" + kTail,
                    ParserStatus::Refused, "malformed header"},
        RequestCase{"OverLongWithoutEnd", "GET /zo/tunnel HTTP/1.0\r\nX: " + std::string(300, 'a'),
                    ParserStatus::Refused, "request head longer than 256 bytes"},
        RequestCase{"OverLongComplete",
                    "GET /zo/tunnel HTTP/1.0\r\nX: " + std::string(200, 'a') + "\r\n" + kTail,
                    ParserStatus::Refused, "request head longer than 256 bytes"}),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST(UpgradeRequestParser, TellsALogoutFromAnUpgrade) {
    UpgradeRequestParser logout;
    ASSERT_EQ(feed(logout, "GET /zo/logout HTTP/1.1\r\nHost: h\r\n\r\n"), ParserStatus::Complete);
    EXPECT_TRUE(logout.request().isLogout());
    // The request line is given without its line ending.
    EXPECT_EQ(logout.request().requestLine(), "GET /zo/logout HTTP/1.1");
    UpgradeRequestParser upgrade;
    ASSERT_EQ(feed(upgrade, kGoodRequest), ParserStatus::Complete);
    EXPECT_FALSE(upgrade.request().isLogout());
}

TEST(UpgradeRequestParser, AcceptsAHeadOfExactlyTheLimit) {
    const std::string head = "GET /zo/tunnel HTTP/1.0\r\n" + kTail;
    // The head has 25 + 51 = 76 bytes, with the blank line counted. A limit of 76 accepts it and
    // 75 refuses it, so the limit itself is still allowed.
    UpgradeRequestParser exact(head.size());
    EXPECT_EQ(feed(exact, head), ParserStatus::Complete);
    UpgradeRequestParser shorter(head.size() - 1);
    EXPECT_EQ(feed(shorter, head), ParserStatus::Refused);
}

TEST(UpgradeRequestParser, StaysRefusedWhateverFollows) {
    UpgradeRequestParser parser;
    ASSERT_EQ(feed(parser, "BREW /pot HTCPCP/1.0\r\n\r\n"), ParserStatus::Refused);
    // Even a valid request cannot revive a refused parser, and its bytes are not kept as a
    // remainder. A new request needs a new parser.
    EXPECT_EQ(feed(parser, kGoodRequest), ParserStatus::Refused);
    EXPECT_TRUE(parser.remainder().empty());
}

} // namespace
