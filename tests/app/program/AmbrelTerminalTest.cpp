// test-label: net
// The ambrel program started from a terminal without a display and without an answers file:
// what it prints and the code it ends with.
#include "app/application/AmbrelVersion.h"
#include "app/program/AmbrelProcess.h"
#include "app/startup/Link.h"
#include "fixtures/ap/EndToEndPorts.h"
#include "fixtures/servers/LoopbackListener.h"
#include "platform/system/OsInfo.h"

#include <gtest/gtest.h>

#include <csignal>

#include <string>
#include <vector>

namespace {

using namespace programtest;

constexpr int kEndPatienceMs = 60000;
constexpr const char* kCancelledNotice = "prompts are cancelled";

std::string closedLink() {
    return "qrtp://127.0.0.1:" + std::to_string(endtoend::freeTcpPort("127.0.0.1")) + "/demo";
}

TEST(AmbrelTerminal, HelpAndVersionArePrintedAndEndWithZero) {
    const struct {
        std::vector<std::string> arguments;
        std::string printed;
    } rows[] = {
        {{"--help"}, "usage: Ambrel"},
        {{"-h"}, "usage: Ambrel"},
        {{"-help"}, "--version - Show the version."},
        {{"--version"}, "Ambrel 9.1.0"},
    };
    for (const auto& row : rows) {
        AmbrelProcess program(row.arguments, "");
        ASSERT_TRUE(program.started());
        EXPECT_EQ(program.exitCode(kEndPatienceMs), 0) << row.arguments[0];
        EXPECT_EQ(program.count(row.printed), 1u) << row.arguments[0] << "\n" << program.log();
    }
}

// A mistyped argument is still ignored, but not without a word.
TEST(AmbrelTerminal, AnArgumentThatIsNoOptionAndNoLinkIsSaidToBeIgnored) {
    AmbrelProcess program({"qrtp:/127.0.0.1/demo", "--version"}, "");
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.exitCode(kEndPatienceMs), 0);
    EXPECT_EQ(program.count("ambrel: ignoring \"qrtp:/127.0.0.1/demo\": it is neither an option nor a link"),
              1u)
        << program.log();
}

// The argument may come from a web page or a script: it neither changes the terminal's title and
// colours nor forges a line. And what the logger did not take is no one's: a value out of its
// range, or an argument after an option the logger read as an earlier one's value.
TEST(AmbrelTerminal, IgnoredArgumentsAreSaidEscapedAndExactly) {
    AmbrelProcess program({"a\x1B]0;owned\x07\nambrel: forged", "stray", "-log-level", "9", "-log-trace",
                           "-log-size", "left", "--version"},
                          "");
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.exitCode(kEndPatienceMs), 0);
    for (const char* said :
         {"ambrel: ignoring \"a\\x1B]0;owned\\x07\\nambrel: forged\": it is neither an option nor a link",
          "ambrel: ignoring \"stray\"", "ambrel: ignoring \"9\"", "ambrel: ignoring \"left\""})
        EXPECT_EQ(program.count(said), 1u) << said << "\n" << program.log();
    EXPECT_EQ(program.count("\nambrel: forged"), 0u) << program.log();
    EXPECT_EQ(program.count("\x1B"), 0u) << program.log();
}

// Only text from outside is escaped: the program's own break before an error's details becomes a
// separator, not the four characters "\r\n".
TEST(AmbrelTerminal, TheNoLinkLoadedLineKeepsTheProgramsOwnSeparator) {
    AmbrelProcess program({"-dontwarnonlink", closedLink()}, "");
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.exitCode(kEndPatienceMs), Link::kNoneLoadedExitCode);
    EXPECT_EQ(
        program.count("ambrel: no link of the command line loaded: 5030008 Could not connect to server; "
                      "Details, "),
        1u)
        << program.log();
    EXPECT_EQ(
        program.count("ambrel: no link of the command line loaded: 5030008 Could not connect to server\\r"),
        0u)
        << program.log();
}

TEST(AmbrelTerminal, TheLogBannerNamesTheRealSystem) {
    AmbrelProcess program({"--version"}, "");
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.exitCode(kEndPatienceMs), 0);
    EXPECT_EQ(program.count(" on " + platform::realSystemText() + " =="), 1u) << program.log();
    EXPECT_EQ(program.count("Windows"), 0u) << program.log();
    // Two records of its own, not one with a break the log had to escape.
    EXPECT_EQ(program.count(std::string(", Build ") + ambrel_version::kBuildNumber + ",\n"), 1u)
        << program.log();
    EXPECT_EQ(program.count(std::string(", Build ") + ambrel_version::kBuildNumber + ",\\n"), 0u)
        << program.log();
}

// The link question is cancelled unseen, a link that fails to load is the same to a script, and so
// is a link out of form: each says why, once, and the window that shows a load's progress is no
// question.
TEST(AmbrelTerminal, ANoLinkLoadedEndSaysWhyOnceAndIsNotZero) {
    const struct {
        std::vector<std::string> arguments;
        std::string said;
    } rows[] = {
        {{closedLink()},
         "Cancelled \"Ambrel\": Do you want to load and start the tunnel configuration \"demo\""},
        {{"-dontwarnonlink", closedLink()},
         "ambrel: no link of the command line loaded: 5030008 Could not connect to server"},
        {{"qrtp://127.0.0.1:4443"},
         "Cancelled \"Ambrel Message\": Invalid format of link \"qrtp://127.0.0.1:4443\""},
        {{"qrtp://127.0.0.1:99999/demo"},
         "Cancelled \"Ambrel Message\": Invalid format of link \"qrtp://127.0.0.1:99999/demo\""},
        // The drive-mapping copy's option: beside a running copy the link would never load.
        {{"-exborrow", closedLink()},
         "ambrel: -exborrow is the drive-mapping copy's own option (with -mapdrive or -unmapdrive); no link "
         "is loaded"},
    };
    for (const auto& row : rows) {
        AmbrelProcess program(row.arguments, "");
        ASSERT_TRUE(program.started());
        EXPECT_EQ(program.exitCode(kEndPatienceMs), Link::kNoneLoadedExitCode) << row.said;
        EXPECT_EQ(program.count(row.said), 1u) << row.said << "\n" << program.log();
        EXPECT_LE(program.count(kCancelledNotice), 1u) << program.log();
    }
}

// A second copy that waits for the running copy to listen ends at SIGTERM at once: its link counts
// as not taken, without the complaint that comes only after the wait.
TEST(AmbrelTerminal, ASecondCopyWaitingForTheRunningOneEndsAtSigterm) {
    AmbrelProcess first({"-dontlisten"}, "");
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.waitFor("The message loop runs")) << first.log();
    AmbrelProcess second({"-dontwarnonlink", closedLink()}, "");
    ASSERT_TRUE(second.waitFor("does not listen yet")) << second.log();
    second.signal(SIGTERM);
    EXPECT_EQ(second.exitCode(kEndPatienceMs), Link::kNoneLoadedExitCode) << second.log();
    EXPECT_EQ(second.count("did not take"), 0u) << second.log();
    first.signal(SIGTERM);
    EXPECT_EQ(first.exitCode(kEndPatienceMs), 0) << first.log();
}

// A second copy whose link waits for its turn behind a slow load of the running copy (toward an
// Access Point that takes the connection and never answers) says that it waits; when the running
// copy ends first, it says that the link was not taken and ends with a failure.
TEST(AmbrelTerminal, ASecondCopyBehindASlowLoadSaysItWaitsAndWhenItsLinkIsNotTaken) {
    LoopbackListener silent;
    const std::string slow = "qrtp://127.0.0.1:" + std::to_string(silent.port()) + "/slow";
    AmbrelProcess first({"-dontwarnonlink", slow}, "");
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.waitFor("Loader: listening on UDP port")) << first.log();
    ASSERT_TRUE(first.waitFor("Checking Proxy")) << first.log();
    const std::string closed = closedLink();
    const std::string place =
        closed.substr(closed.find("127.0.0.1"), closed.rfind('/') - closed.find("127.0.0.1"));
    AmbrelProcess second({"-dontwarnonlink", closed}, "");
    // The second copy cannot tell whether the running one loads its link or another one first.
    ASSERT_TRUE(second.waitFor("ambrel: the running instance has taken the link to \"demo\" on " + place +
                               " and not loaded it yet"))
        << second.log();
    EXPECT_EQ(second.count("busy"), 0u) << second.log();
    first.signal(SIGTERM);
    EXPECT_EQ(second.exitCode(kEndPatienceMs), Link::kNoneLoadedExitCode) << second.log();
    // Said once, with the Access Point's port.
    EXPECT_EQ(second.count("ambrel: the running instance did not take the link to \"demo\" on " + place +
                           ": the running instance ended before it loaded it"),
              1u)
        << second.log();
    // Not again by the alert that no one can see here.
    EXPECT_EQ(second.count("Cancelled \"Ambrel Message\""), 0u) << second.log();
    EXPECT_NE(first.exitCode(kEndPatienceMs), -1) << first.log();
}

} // namespace
