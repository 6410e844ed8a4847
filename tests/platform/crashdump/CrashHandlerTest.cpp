// test-label: unit
// Two crashes at once: the second waits in the handler while the first writes its dump, which is
// complete when the process ends.
#include "platform/support/CrashTestChild.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <string>

namespace {

using namespace crashtest;

TEST(CrashHandler, ASecondCrashElsewhereWaitsForTheFirstDumpToBeWhole) {
    const CrashTestRun run = runCrashTestChild("", "two");
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 128 + SIGSEGV);
    ASSERT_EQ(run.dumps.size(), 1u);
    const std::string dump = fileText(run.dumps[0]);
    EXPECT_EQ(dump.rfind("Ambrel crash dump 1\nsignal: 11 SIGSEGV\n", 0), 0u);
    // The copy of the memory map runs to its last line, the one of the vsyscall page.
    EXPECT_NE(dump.find("[vsyscall]\n"), std::string::npos)
        << dump.substr(dump.size() > 300 ? dump.size() - 300 : 0);
}

} // namespace
