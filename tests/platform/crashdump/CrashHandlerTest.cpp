// test-label: unit
// Two crashes at once: the second waits in the handler while the first writes its dump, which is
// complete when the process ends.
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "platform/support/CrashTestChild.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace crashtest;

TEST(CrashHandler, ASecondCrashElsewhereWaitsForTheFirstDumpToBeWhole) {
    ScopedAmbrelRoot root;
    const std::string folder = root.path() + "/dumps";
    std::filesystem::create_directories(folder);
    const int status = runCrashTestChild(folder, "", "two");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGSEGV);
    const std::vector<std::string> dumps = filesIn(folder);
    ASSERT_EQ(dumps.size(), 1u);
    const std::string dump = fileText(dumps[0]);
    EXPECT_EQ(dump.rfind("Ambrel crash dump 1\nsignal: 11 SIGSEGV\n", 0), 0u);
    // The copy of the memory map runs to its last line, the one of the vsyscall page.
    EXPECT_NE(dump.find("[vsyscall]\n"), std::string::npos)
        << dump.substr(dump.size() > 300 ? dump.size() - 300 : 0);
}

} // namespace
