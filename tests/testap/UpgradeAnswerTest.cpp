/*
 * Checks the bytes an upgrade answer turns into and whether its status line counts as a switch of
 * protocols. Each test changes the fields of an UpgradeAnswer and then asks for the result, with
 * no connection involved. The output runs from status line and headers through the body to the
 * framed records.
 */
#include "testap/upgrade/UpgradeAnswer.h"

#include <gtest/gtest.h>

#include <string>

using testap::UpgradeAnswer;

namespace {

std::string answerText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(UpgradeAnswer, DefaultSwitchesToQrtp) {
    const UpgradeAnswer answer;
    EXPECT_TRUE(answer.switchesProtocols());
    EXPECT_EQ(answerText(answer.bytes()),
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: QRTP/1.1\r\nConnection: Upgrade\r\n\r\n");
}

TEST(UpgradeAnswer, CarriesCookieBodyAndRecordsAfterTheHead) {
    UpgradeAnswer answer;
    answer.headers.clear();
    answer.setCookie("ZOSID", "t0k3n");
    answer.body = "hello";
    answer.recordsAfterHead = {{0, 7, {9}}, {0x8000, 9, {0}}};
    const std::string head = "HTTP/1.1 101 Switching Protocols\r\n"
                             "Set-Cookie: ZOSID=t0k3n; path=/\r\n"
                             "Content-Length: 5\r\n\r\nhello";
    // Channel 0 gives the short form. 0x8000 needs an envelope of length 6: 2 + 1 + 2 + 1.
    // Explicit lengths keep the zero bytes.
    EXPECT_EQ(answerText(answer.bytes()), head + std::string("\x07\x00\x01\x09", 4) +
                                              std::string("\x05\x00\x06\x80\x00\x09\x00\x01\x00", 9));
}

TEST(UpgradeAnswer, KeepsAScriptedContentLength) {
    UpgradeAnswer answer;
    // The lower-case name must still be recognised, and 99 stays although the body has 3 bytes.
    answer.headers = {"content-length: 99"};
    answer.body = "abc";
    EXPECT_EQ(answerText(answer.bytes()),
              "HTTP/1.1 101 Switching Protocols\r\ncontent-length: 99\r\n\r\nabc");
}

TEST(UpgradeAnswer, TellsWhetherTheStatusIs101) {
    // The status must be exactly 101 and in second place: 1010 and a trailing 101 do not count.
    const std::pair<const char*, bool> cases[] = {
        {"HTTP/1.1 101 Switching Protocols", true},
        {"HTTP/1.0 101", true},
        {"HTTP/1.1 200 OK", false},
        {"HTTP/1.1 1010 x", false},
        {"HTTP/1.1 403 Forbidden 101", false},
        {"garbage", false},
    };
    for (const auto& [line, switches] : cases) {
        UpgradeAnswer answer;
        answer.statusLine = line;
        EXPECT_EQ(answer.switchesProtocols(), switches) << line;
    }
}

} // namespace
