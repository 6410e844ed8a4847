// test-label: peer
// Texts of an Access Point reach the terminal the program was started from: its message catalogue
// with a terminal's escape sequences (a new window title, a colour, a C1 command introducer) shows
// them as visible escapes, in the program's own lines and in its log alike.
#include "app/program/DemoTestBed.h"
#include "app/startup/Link.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace programtest;

class AmbrelOutsideText : public DemoTestBed {};

TEST_F(AmbrelOutsideText, TheAccessPointsEscapeSequencesDoNotReachTheTerminal) {
    writeFile(root / "testap" / "client.ezo", "1032026 No such\x1b]0;owned\x07 \x1b[31mconfiguration\xc2\x9b"
                                              "2J\n");
    const std::string link = "qrtp://127.0.0.1:" + std::to_string(ap->port()) + "/nosuch";
    AmbrelProcess program({"-dontwarnonlink", link}, "");
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.exitCode(60000), Link::kNoneLoadedExitCode) << program.log();
    const std::string output = program.log();
    EXPECT_EQ(program.count("ambrel: no link of the command line loaded: 1032026 No such\\x1B]0;owned\\x07 "
                            "\\x1B[31mconfiguration\\xC2\\x9B2J\n"),
              1u)
        << output;
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
    EXPECT_EQ(output.find("\xc2\x9b"), std::string::npos) << output;
}

} // namespace
