// test-label: unit
// Crash dumps of a forked child that faults: the file, its name and mode, what the user is told,
// and the ways the handler ends.
#include "sysint/crashdump/MiniDumper.h"
#include "fixtures/peers/ProxyProcess.h"
#include "fixtures/process/ChildOutput.h"
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "fixtures/process/ScopedVariable.h"
#include "platform/crashdump/CrashHandler.h"
#include "platform/crashdump/SignalSafeText.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using proxytest::readFile;

namespace fs = std::filesystem;
using platform::crashdump::CrashHandler;

// Crashes forked children on purpose and judges them from outside by exit status, error output,
// log and the dump files on the Desktop. In the child, crash() installs the dumper, sets the log
// file, runs the test's own preparation and then faults, in that order, so a test can override
// what the dumper has set up. Settings changed in the child never reach the test process, which
// lets one test run several crashes with different versions. The last test needs no crash and
// checks the choice of folder directly.
void faultOnNull() {
    // Volatile on both the pointer and its target keeps the compiler from dropping the store or
    // replacing it with a trap, which would raise a different signal.
    volatile int* volatile target = nullptr;
    *target = 1;
}

void abortNow() {
    std::abort();
}

// The status is the raw value from waitpid and has to be read with the W macros.
struct CrashRun {
    int status = 0;
    std::string errorOutput;
};

class MiniDumperCrash : public testing::Test {
protected:
    MiniDumperCrash() {
        // The Desktop must exist, or the dumper would choose another folder and dumps() would find
        // nothing.
        fs::create_directories(desktop);
        std::ofstream(logFile) << "";
    }

    // The child installs the dumper, lets the test prepare more, then crashes.
    CrashRun crash(const std::function<void()>& prepare, void (*fault)() = faultOnNull) {
        ChildOutput output;
        const pid_t child = fork();
        if (child == 0) {
            dup2(output.writeEnd(), STDERR_FILENO);
            // A child that ends by the signal's default action then leaves no core file behind.
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            MiniDumper dumper;
            MiniDumper::setLogFile(logFile);
            prepare();
            fault();
            // Reached only if the fault did not end the process; 99 cannot be mistaken for 128
            // plus a signal number.
            _exit(99);
        }
        CrashRun run;
        // The output is read to its end before waiting: a child blocked on a full pipe would never
        // exit, and waitpid would never return.
        run.errorOutput = output.readAll();
        waitpid(child, &run.status, 0);
        return run;
    }

    std::vector<std::string> dumps() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(desktop))
            names.push_back(entry.path().string());
        return names;
    }

    // Declared before the two paths because members are initialised in this order and both are
    // built from it.
    ScopedAmbrelRoot root;
    const std::string desktop = root.path() + "/users/" + std::to_string(geteuid()) + "/Desktop";
    const std::string logFile = root.path() + "/ambrel.log";
};

TEST_F(MiniDumperCrash, AFaultLeavesOnePrivateDumpNamedAfterVersionAndLocalTime) {
    // Without a version the name goes straight from the underscore to the dash and the time. In
    // "1, 2, 3, 4" each comma with its space becomes one underscore, giving 1_2_3_4.
    const struct Case {
        const char* version;
        const char* namePattern;
    } cases[] = {
        {"3.2", "Ambrel_3\\.2_Build_355353_64-bit-\\d{4}\\.\\d\\d\\.\\d\\d-\\d\\d\\.\\d\\d\\.\\d\\d\\.dmp"},
        {nullptr, "Ambrel_-\\d{4}\\.\\d\\d\\.\\d\\d-\\d\\d\\.\\d\\d\\.\\d\\d\\.dmp"},
        {"1, 2, 3, 4", "Ambrel_1_2_3_4_Build_355353_64-bit-[-.0-9]+\\.dmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version != nullptr ? c.version : "(no version)");
        // Dumps of the previous case are removed so that the single file found below belongs to
        // this run.
        for (const std::string& old : dumps())
            fs::remove(old);
        const CrashRun run = crash([&c] {
            if (c.version != nullptr)
                MiniDumper::setVersion(c.version, "355353", "64-bit");
        });
        ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
        // The handler ends the process with an exit code, 128 + 11 = 139 here, instead of letting
        // the signal kill it.
        EXPECT_EQ(WEXITSTATUS(run.status), 128 + SIGSEGV);
        const std::vector<std::string> files = dumps();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(std::regex_match(fs::path(files[0]).filename().string(), std::regex(c.namePattern)))
            << files[0];
        struct stat info {};
        ASSERT_EQ(stat(files[0].c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        const std::string dump = readFile(files[0]);
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix check.
        EXPECT_EQ(
            dump.rfind(
                "Ambrel crash dump 1\nsignal: 11 SIGSEGV\ncode: 1\nfault address: 0x0000000000000000\n", 0),
            0u)
            << dump.substr(0, 200);
        EXPECT_NE(dump.find("\nregister rip: 0x"), std::string::npos);
        EXPECT_NE(dump.find("\nreturn address: 0x"), std::string::npos);
        EXPECT_NE(dump.find("\nmaps:\n"), std::string::npos);
        // The whole text is compared, so any other output of the child on standard error fails the
        // test.
        EXPECT_EQ(run.errorOutput,
                  "Tarnhollow Ambrel crashed\n5030173 Tarnhollow Ambrel has crashed. A diagnostics "
                  "file has been generated to:\n" +
                      files[0] +
                      "\n\nPlease contact Tarnhollow Support and be ready to send this file."
                      "\n\nhttps://support.tarnhollow.example/\n");
        EXPECT_NE(readFile(logFile).find("Z : --- CRASHED, generated dmp file: " + files[0] + " ---\n"),
                  std::string::npos);
    }
}

TEST_F(MiniDumperCrash, EveryCrashSignalIsDumped) {
    // Each expected line includes its leading and trailing newline, so it must stand alone in the
    // dump. Only abort and the trap are real faults; the other two signals are raised by hand.
    const struct Case {
        int signal;
        const char* line;
        void (*fault)();
    } cases[] = {
        {SIGABRT, "\nsignal: 6 SIGABRT\n", abortNow},
        {SIGBUS, "\nsignal: 7 SIGBUS\n", [] { raise(SIGBUS); }},
        {SIGILL, "\nsignal: 4 SIGILL\n", [] { __builtin_trap(); }},
        {SIGFPE, "\nsignal: 8 SIGFPE\n", [] { raise(SIGFPE); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        for (const std::string& old : dumps())
            fs::remove(old);
        const CrashRun run = crash([] {}, c.fault);
        ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
        EXPECT_EQ(WEXITSTATUS(run.status), 128 + c.signal);
        ASSERT_EQ(dumps().size(), 1u);
        EXPECT_NE(readFile(dumps()[0]).find(c.line), std::string::npos);
    }
}

TEST_F(MiniDumperCrash, ASecondFaultInsideTheHandlerEndsTheProcessAtOnce) {
    // The hook faults again while the first fault is still being handled. The exit code stays 139,
    // but no dump and no message appear.
    const CrashRun run = crash([] { CrashHandler::settings().afterEntry = faultOnNull; });
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 128 + SIGSEGV);
    EXPECT_TRUE(dumps().empty());
    EXPECT_EQ(run.errorOutput, "");
}

TEST_F(MiniDumperCrash, AFileThatCannotBeCreatedIsReportedAndTheDefaultActionFollows) {
    const std::string missing = root.path() + "/missing/";
    const CrashRun run = crash([&missing] {
        // Writes straight into the handler's folder buffer, limited to its size. The path keeps
        // its final slash because the file name is appended directly.
        platform::crashdump::SignalSafeText(CrashHandler::settings().folder,
                                            sizeof CrashHandler::settings().folder)
            .append(missing.c_str());
    });
    // Here the child dies from the signal itself, unlike after a written dump, where it exits with
    // 128 plus the signal.
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
    EXPECT_EQ(run.errorOutput,
              "Tarnhollow Ambrel crashed\n5030170 Tarnhollow Ambrel has crashed. Please write "
              "down the error code 5030170 and contact Tarnhollow Support.\n\n"
              "https://support.tarnhollow.example/\n");
    EXPECT_NE(
        readFile(logFile).find("Z : --- CRASHED, failed to generated dmp file: " + missing + "Ambrel_-"),
        std::string::npos);
}

// Whatever stands at the name (a link planted there, or the dump of another crash of the same
// second) is left alone, and the dump gets a name beside it.
TEST_F(MiniDumperCrash, ALinkPlantedAtTheDumpsNameIsNeverFollowed) {
    const std::string victim = root.path() + "/victim";
    std::ofstream(victim) << "keep me";
    // Every name the next seconds can give.
    const time_t now = time(nullptr);
    // Covers 31 seconds, from one before now to 29 after, because the child's crash may fall in a
    // later second than this loop.
    for (time_t second = now - 1; second < now + 30; ++second) {
        tm local{};
        localtime_r(&second, &local);
        char name[64];
        // This must match the dumper's own name for version 3.2 in local time exactly, or the
        // links would not stand in its way.
        strftime(name, sizeof name, "Ambrel_3.2_Build_355353_64-bit-%Y.%m.%d-%H.%M.%S.dmp", &local);
        fs::create_symlink(victim, desktop + "/" + name);
    }
    const CrashRun run = crash([] { MiniDumper::setVersion("3.2", "355353", "64-bit"); });
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 128 + SIGSEGV);
    EXPECT_EQ(readFile(victim), "keep me");
    // The planted links are in the same folder, so they are filtered out to leave the file the
    // dumper created.
    std::vector<std::string> written;
    for (const std::string& name : dumps())
        if (!fs::is_symlink(name))
            written.push_back(name);
    ASSERT_EQ(written.size(), 1u);
    // With the plain name taken, -1 goes in before the extension.
    EXPECT_TRUE(
        std::regex_match(written[0], std::regex(".*/Ambrel_3\\.2_Build_355353_64-bit-[0-9.-]+-1\\.dmp")))
        << written[0];
    EXPECT_EQ(readFile(written[0]).rfind("Ambrel crash dump 1\n", 0), 0u);
    EXPECT_NE(run.errorOutput.find(written[0]), std::string::npos) << run.errorOutput;
}

TEST_F(MiniDumperCrash, AFullDumpWithoutGdbIsANormalDump) {
    const std::string emptyPath = root.path() + "/no-programs";
    fs::create_directories(emptyPath);
    const CrashRun run = crash([&emptyPath] {
        // Only the child's PATH changes; with an empty folder as the only entry, gdb cannot be
        // found.
        setenv("PATH", emptyPath.c_str(), 1);
        MiniDumper::enableFullDump();
        // Exit code 98 separates a full dump that was never switched on from a crash that ended
        // wrongly.
        if (!MiniDumper::fullDumpEnabled())
            _exit(98);
    });
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 128 + SIGSEGV);
    ASSERT_EQ(dumps().size(), 1u);
    EXPECT_EQ(readFile(dumps()[0]).rfind("Ambrel crash dump 1\n", 0), 0u);
    // The log names the file that was in fact written, so the fallback can be told from a dump
    // that was normal from the start.
    EXPECT_NE(readFile(logFile).find("--- full dump failed, writing a normal one to: " + dumps()[0]),
              std::string::npos);
}

TEST(MiniDumperFolder, DesktopThenPrivateTemporaryFolderThenWorkingFolder) {
    ScopedAmbrelRoot root;
    const std::string desktop = root.path() + "/users/" + std::to_string(geteuid()) + "/Desktop";
    const std::string temporary = root.path() + "/temp-" + std::to_string(geteuid());
    // With no Desktop yet, the folder ending in the user's id is chosen. It has to exist by the
    // permission change below.
    EXPECT_EQ(MiniDumper::chooseFolder(), temporary + "/");
    fs::create_directories(desktop);
    EXPECT_EQ(MiniDumper::chooseFolder(), desktop + "/");
    // With the Desktop gone again, the temporary folder would be the next choice.
    fs::remove(desktop);
    // A temporary folder that others can enter is not used.
    fs::permissions(temporary, fs::perms::owner_all | fs::perms::others_exec);
    // Execute permission for others, mode 0701, is enough to rule the temporary folder out, which
    // leaves the working folder.
    EXPECT_EQ(MiniDumper::chooseFolder(), fs::current_path().string() + "/");
}

} // namespace
