// test-label: peer
// A full dump is a core file that gdb takes of the crashing process: gdb reads it back and shows
// the function that faulted.
#include "fixtures/process/ProgramOutput.h"
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "platform/process/Process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string childProgram() {
    return (fs::read_symlink("/proc/self/exe").parent_path() / "full_dump_test_child").string();
}

std::vector<fs::path> dumpsIn(const std::string& folder) {
    std::vector<fs::path> dumps;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        dumps.push_back(entry.path());
    return dumps;
}

int runChild(const std::string& folder, const std::string& gdb) {
    const std::string program = childProgram();
    const pid_t child = fork();
    if (child == 0) {
        execl(program.c_str(), program.c_str(), (folder + "/").c_str(), gdb.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

TEST(FullDump, GdbShowsTheFaultingFunctionInTheCoreFile) {
    const std::string gdb = platform::findProgram("gdb");
    if (gdb.empty())
        GTEST_SKIP() << "gdb is not installed";
    ScopedAmbrelRoot root;
    const std::string folder = root.path() + "/dumps";
    fs::create_directories(folder);
    const int status = runChild(folder, gdb);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGSEGV);
    const std::vector<fs::path> dumps = dumpsIn(folder);
    ASSERT_EQ(dumps.size(), 1u);
    struct stat info {};
    ASSERT_EQ(stat(dumps[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string trace = programOutput({"gdb", "-batch", "-nx", "-iex", "set debuginfod enabled off",
                                             "-c", dumps[0].string(), childProgram(), "-ex", "bt"});
    EXPECT_NE(trace.find("crashInsideFullDumpChild"), std::string::npos) << trace;
    EXPECT_NE(trace.find("<signal handler called>"), std::string::npos) << trace;
}

TEST(FullDump, AFailingGdbLeavesANormalDump) {
    ScopedAmbrelRoot root;
    const std::string folder = root.path() + "/dumps";
    fs::create_directories(folder);
    const int status = runChild(folder, "/bin/false");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGSEGV);
    const std::vector<fs::path> dumps = dumpsIn(folder);
    ASSERT_EQ(dumps.size(), 1u);
    const std::string text = programOutput({"head", "-c", "40", dumps[0].string()});
    EXPECT_EQ(text.rfind("Ambrel crash dump 1\nsignal: 11 SIGSEGV\n", 0), 0u) << text;
}

} // namespace
