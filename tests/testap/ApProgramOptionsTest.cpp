/*
 * Checks how the test Access Point's command line is parsed: the values that end up in the
 * options, the defaults for what is not given, and the outcome of good and bad lines. Each parse
 * starts from a fresh ApProgramOptions, so nothing set by one line reaches the next.
 */
#include "testap/program/ApProgramOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testap::ApProgramOptions;
using Outcome = ApProgramOptions::Outcome;

namespace {

TEST(ApProgramOptions, ReadsTheCommandLine) {
    ApProgramOptions options;
    ASSERT_EQ(
        options.parse({"--config", "d", "--listen", "127.0.0.1:0", "--parts", "--login", "--sync-status", "1",
                       "--sync-silent", "--logout-status", "500", "--quiet", "--record-bytes", "1"}),
        Outcome::Run);
    EXPECT_EQ(options.folder, "d");
    EXPECT_EQ(options.listen, "127.0.0.1:0");
    EXPECT_TRUE(options.parts && options.login && options.syncSilent && options.quiet);
    EXPECT_FALSE(options.verbose);
    EXPECT_EQ(options.syncStatus, 1);
    EXPECT_EQ(options.logoutStatus, 500);
    EXPECT_EQ(options.recordBytes, 1);

    // Only --config is given here, so every other value is a default. The default of recordBytes
    // is 0, which the option itself refuses, so a 0 there means that no size was asked for.
    ApProgramOptions defaults;
    ASSERT_EQ(defaults.parse({"--config", "d"}), Outcome::Run);
    EXPECT_EQ(defaults.listen, "127.0.0.1:8443");
    EXPECT_FALSE(defaults.parts || defaults.login || defaults.syncSilent);
    EXPECT_EQ(defaults.syncStatus, 0);
    EXPECT_EQ(defaults.logoutStatus, 200);
    EXPECT_EQ(defaults.recordBytes, 0);
}

TEST(ApProgramOptions, JudgesEveryLine) {
    // The rows sit on the edges of the ranges: a sync status of 255 passes and 256 does not, a
    // logout status of 599 passes while 99 and 600 do not, and 16384 record bytes pass while 0 and
    // 16385 do not. Order counts for help: an unknown option before --help makes the line bad,
    // while --help alone needs no --config.
    const struct {
        std::vector<std::string> arguments;
        Outcome outcome;
    } cases[] = {
        {{"--help"}, Outcome::Help},
        {{"--config", "d", "-h"}, Outcome::Help},
        {{}, Outcome::Bad},
        {{"--config"}, Outcome::Bad},
        {{"--config", "d", "--verbose", "--quiet"}, Outcome::Bad},
        {{"--config", "d", "--sync-status"}, Outcome::Bad},
        {{"--config", "d", "--sync-status", "256"}, Outcome::Bad},
        {{"--config", "d", "--sync-status", "-1"}, Outcome::Bad},
        {{"--config", "d", "--sync-status", "1x"}, Outcome::Bad},
        {{"--config", "d", "--logout-status", "99"}, Outcome::Bad},
        {{"--config", "d", "--logout-status", "600"}, Outcome::Bad},
        {{"--config", "d", "--logout-status", ""}, Outcome::Bad},
        {{"--config", "d", "--record-bytes", "0"}, Outcome::Bad},
        {{"--config", "d", "--record-bytes", "16385"}, Outcome::Bad},
        {{"--config", "d", "--record-bytes", "16384"}, Outcome::Run},
        {{"--config", "d", "--unknown"}, Outcome::Bad},
        {{"--unknown", "--help"}, Outcome::Bad},
        {{"--config", "d", "--sync-status", "255", "--logout-status", "599"}, Outcome::Run},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        ApProgramOptions options;
        EXPECT_EQ(options.parse(c.arguments), c.outcome);
    }
}

} // namespace
