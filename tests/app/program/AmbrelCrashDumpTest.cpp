// test-label: unit
// The ambrel program installs its crash handler at start: a crash leaves a dump on the desktop
// named after the program's version. "-fulldump" and the EnableFullDump setting ask for full
// dumps, which here fall back to normal ones since gdb is kept out of the program's PATH.
#include "app/api/AmbrelRegistry.h"
#include "app/program/AmbrelProcess.h"
#include "fixtures/process/ScopedVariable.h"
#include "platform/files/Paths.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using programtest::AmbrelProcess;

constexpr int kExitWaitMs = 60000;
constexpr const char* kNoGdb = "gdb is not installed: crash dumps stay normal dumps";

// A file that can't be opened gives an empty string rather than an error, so a missing log shows
// up as a failed search in the checks below.
std::string fileText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Returns void because ASSERT_EQ leaves the function without a value. A REG_DWORD holds four
// bytes, which is why the value is a uint32_t.
void storeFullDumpSetting(uint32_t value) {
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::regCreateKey(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, &key), 0);
    ASSERT_EQ(platform::regSetValue(key, AmbrelRegistry::kEnableFullDump, platform::REG_DWORD, &value,
                                    sizeof value),
              0);
    platform::regCloseKey(key);
}

TEST(AmbrelCrashDump, ACrashLeavesAPrivateDumpOnTheDesktopAndSaysWhere) {
    const std::string root = platform::Paths::root();
    const std::string desktop = root + "/users/" + std::to_string(geteuid()) + "/Desktop";
    const std::string noPrograms = root + "/no-programs";
    fs::create_directories(noPrograms);
    // Declared outside the loop so that the empty folder stays the whole PATH for every case, even
    // on a machine that has gdb.
    ScopedVariable path("PATH", noPrograms.c_str());
    // The switch and the setting are tried separately, so each must be enough by itself to ask for
    // a full dump.
    const struct Case {
        std::vector<std::string> arguments;
        uint32_t setting;
        bool full;
    } cases[] = {
        {{}, 0, false},
        {{"-fulldump"}, 0, true},
        {{}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments) + " setting " + std::to_string(c.setting));
        // Clears the dump of the previous case; otherwise the count of exactly one below would
        // fail from the second case on.
        fs::remove_all(desktop);
        fs::create_directories(desktop);
        // Written in every case, zero included, so no case depends on what an earlier one stored.
        storeFullDumpSetting(c.setting);
        // The two digits give each case its own log, ambrel-00, ambrel-01 and ambrel-11, so text
        // logged by one case can't satisfy or spoil the searches of another.
        const std::string log =
            root + "/ambrel-" + std::to_string(c.setting) + std::to_string(c.full) + ".log";
        std::vector<std::string> arguments{"-noelevate", "-dontlisten", "-log-file", log};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        AmbrelProcess program(arguments, "");
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.waitFor("The message loop runs")) << program.log();

        program.signal(SIGSEGV);

        // 128 + 11 = 139, the shell's convention for a program ended by SIGSEGV.
        EXPECT_EQ(program.exitCode(kExitWaitMs), 128 + SIGSEGV);
        std::vector<std::string> dumps;
        for (const fs::directory_entry& entry : fs::directory_iterator(desktop))
            dumps.push_back(entry.path().string());
        ASSERT_EQ(dumps.size(), 1u) << program.log();
        EXPECT_TRUE(
            std::regex_match(fs::path(dumps[0]).filename().string(),
                             std::regex("Ambrel_9\\.1\\.0\\.355353_Build_355353_64-bit-[-.0-9]+\\.dmp")))
            << dumps[0];
        struct stat info {};
        ASSERT_EQ(stat(dumps[0].c_str(), &info), 0);
        // The mask drops the file type bits; what remains must be read and write for the owner
        // alone.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(fileText(dumps[0]).rfind("Ambrel crash dump 1\nsignal: 11 SIGSEGV\n", 0), 0u);
        EXPECT_TRUE(program.waitFor("has been generated to:\n" + dumps[0] + "\n")) << program.log();
        const std::string logged = fileText(log);
        EXPECT_NE(logged.find("--- CRASHED, generated dmp file: " + dumps[0] + " ---"), std::string::npos)
            << logged;
        // Compared with c.full, so the check works both ways: a normal dump must not mention gdb
        // at all.
        EXPECT_EQ(logged.find(kNoGdb) != std::string::npos, c.full) << logged;
        EXPECT_EQ(logged.find("full dump failed") != std::string::npos, c.full) << logged;
        EXPECT_EQ(logged.find("Not supported"), std::string::npos) << logged;
    }
}

} // namespace
