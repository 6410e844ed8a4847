// test-label: peer
// Text from outside reaches the terminal the program was started from: a link's configuration name
// (a web page's link through the qrtp:// handler) carrying a terminal's escape sequences (a new
// window title, a colour, a C1 command introducer), which the Access Point answers as unknown. The
// program's own lines and its log show them as visible escapes.
#include "app/program/DemoTestBed.h"
#include "app/startup/Link.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace programtest;

constexpr const char* kName = "no\x1b]0;owned\x07such\x1b[31m\xc2\x9b"
                              "2J";
constexpr const char* kShown = "no\\x1B]0;owned\\x07such\\x1B[31m\\xC2\\x9B2J";

class AmbrelOutsideText : public DemoTestBed {};

TEST_F(AmbrelOutsideText, EscapeSequencesDoNotReachTheTerminal) {
    const std::string link = "qrtp://127.0.0.1:" + std::to_string(ap->port()) + "/" + kName;
    const struct {
        const char* what;
        bool answered; // the answers file logs in; without it the link's question is cancelled
        std::string said;
    } rows[] = {
        {"the link that did not load", true,
         std::string("ambrel: no link of the command line loaded: 5030189 No such configuration: ") + kShown +
             "\n"},
        {"a cancelled prompt", false,
         std::string("Cancelled \"Ambrel\": Do you want to load and start the tunnel configuration \"") +
             kShown + "\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        AmbrelProcess program(row.answered ? std::vector<std::string>{"-dontwarnonlink", link}
                                           : std::vector<std::string>{link},
                              row.answered ? answers : "");
        ASSERT_TRUE(program.started());
        EXPECT_EQ(program.exitCode(60000), Link::kNoneLoadedExitCode) << program.log();
        const std::string output = program.log();
        EXPECT_EQ(program.count(row.said), 1u) << output;
        EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
        EXPECT_EQ(output.find("\xc2\x9b"), std::string::npos) << output;
    }
}

} // namespace
