// test-label: unit
// The run of a program through pkexec: pkexec is our child until it ends, so that it still sees its
// caller, and its exit status says whether the program ran.
#include "platform/process/ElevatedRun.h"

#include "fixtures/process/ScopedVariable.h"
#include "fixtures/process/StandInPkexec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What pkexec is told to answer, and what the run then comes to.
struct AnswerRow {
    StandInPkexec::Answer answer;
    platform::ElevatedOutcome outcome;
    int exitCode;
};

TEST(ElevatedRun, PkexecsAnswerIsTheOutcome) {
    const std::string root = std::getenv("AMBREL_ROOT");
    const std::string out = root + "/folder of the run";
    const std::vector<std::string> arguments = {"-c", "pwd >\"$0\"; exit 3", out};
    const std::string call = "/bin/sh\n-c\npwd >\"$0\"; exit 3\n" + out + "\n--\n";
    using Answer = StandInPkexec::Answer;
    const AnswerRow table[] = {
        {Answer::Run, platform::ElevatedOutcome::Ran, 3},
        {Answer::Grant, platform::ElevatedOutcome::Ran, 0},
        {Answer::Dismiss, platform::ElevatedOutcome::Dismissed, -1},
        {Answer::Refuse, platform::ElevatedOutcome::Refused, -1},
    };
    StandInPkexec pkexec(root + "/bin");
    std::string calls;
    for (const auto& row : table) {
        pkexec.answer(row.answer);
        const platform::ElevatedRun run = platform::runElevated("/bin/sh", arguments, "/");
        EXPECT_EQ(run.outcome, row.outcome) << static_cast<int>(row.answer);
        EXPECT_EQ(run.exitCode, row.exitCode) << static_cast<int>(row.answer);
        calls += call;
    }
    EXPECT_EQ(pkexec.calls(), calls);
    EXPECT_EQ(pkexec.refusals(), "");
    std::ostringstream folder;
    folder << std::ifstream(out).rdbuf();
    EXPECT_EQ(folder.str(), "/\n");
}

TEST(ElevatedRun, WithoutPkexecNobodyIsAsked) {
    const std::string empty = std::string(std::getenv("AMBREL_ROOT")) + "/empty";
    std::filesystem::create_directories(empty);
    ScopedVariable path("PATH", empty.c_str());
    const platform::ElevatedRun run = platform::runElevated("/bin/true", {}, "");
    EXPECT_EQ(run.outcome, platform::ElevatedOutcome::NoHelper);
}

} // namespace
