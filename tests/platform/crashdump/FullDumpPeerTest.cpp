// test-label: peer
// A full dump is a core file that gdb takes of the crashing process: gdb reads it back and shows
// the function that faulted.
#include "fixtures/process/ProgramOutput.h"
#include "platform/process/Process.h"
#include "platform/support/CrashTestChild.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using namespace crashtest;

// Crashes a child process, handing it the installed gdb in one run and /bin/false in the other,
// and examines the single dump each run leaves. The first dump must open in gdb as a core file,
// while the second must be the plain text dump. Without gdb the first test is skipped.
TEST(FullDump, GdbShowsTheFaultingFunctionInTheCoreFile) {
    const std::string gdb = platform::findProgram("gdb");
    if (gdb.empty())
        GTEST_SKIP() << "gdb is not installed";
    const CrashTestRun run = runCrashTestChild(gdb, "one");
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    // Exit code 139 (128 + 11), reached by exiting: a child killed by the signal itself would
    // already fail the check above.
    EXPECT_EQ(WEXITSTATUS(run.status), 128 + SIGSEGV);
    const std::vector<std::string>& dumps = run.dumps;
    ASSERT_EQ(dumps.size(), 1u);
    struct stat info {};
    ASSERT_EQ(stat(dumps[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The -iex command runs before gdb loads the core, so debuginfod is off by then.
    const std::string trace = programOutput({"gdb", "-batch", "-nx", "-iex", "set debuginfod enabled off",
                                             "-c", dumps[0], crashTestChildPath(), "-ex", "bt"});
    EXPECT_NE(trace.find("crashInsideTestChild"), std::string::npos) << trace;
    EXPECT_NE(trace.find("<signal handler called>"), std::string::npos) << trace;
}

TEST(FullDump, AFailingGdbLeavesANormalDump) {
    const CrashTestRun run = runCrashTestChild("/bin/false", "one");
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 128 + SIGSEGV);
    ASSERT_EQ(run.dumps.size(), 1u);
    // rfind from position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(fileText(run.dumps[0]).rfind("Ambrel crash dump 1\nsignal: 11 SIGSEGV\n", 0), 0u);
}

} // namespace
