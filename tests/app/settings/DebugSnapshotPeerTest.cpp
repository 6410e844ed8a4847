// test-label: peer
// The debug snapshot without its window, checked with unzip, python3's zipfile and md5sum: dumps
// numbered over the folders, the version report with CR LF lines and the program's checksum, the
// logs with their backups, links left out and no report file left behind.
#include "app/settings/diagnostics/DebugSnapshot.h"
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "fixtures/process/UserHiveValue.h"
#include "platform/files/DesktopFolder.h"
#include "platform/files/Paths.h"
#include "platform/process/Process.h"
#include "platform/proxy/ProxyProgramOutput.h"
#include "platform/system/OsInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Exports debug snapshots inside a throwaway root and lets outside programs list and unpack them.
// The fixture supplies the root, its temp folder and the archive's path, and moves the process
// into a folder of its own. Tests place dumps, logs and registry values first, call exportTo, and
// then compare its return value and the archive's contents with what was placed.
constexpr const char* kNames =
    "import sys, zipfile\nprint('|'.join(zipfile.ZipFile(sys.argv[1]).namelist()))\n";

// A program that fails is recorded as a test failure, but the test goes on with whatever output
// there was. The output is not trimmed, so expected texts carry the newline that Python's print
// adds.
std::string run(const std::vector<std::string>& argv) {
    std::string output;
    EXPECT_TRUE(platform::runProgramForOutput(argv, 20000, 1 << 20, output)) << argv.front();
    return output;
}

// Stores the path without a terminating NUL. The ASSERT leaves only this helper, not the test that
// called it.
void storeLogFile(const char* key, const std::string& path) {
    ASSERT_TRUE(writeUserHiveValue(key, "LogFile", platform::REG_SZ, {path.begin(), path.end()}));
}

class DebugSnapshotPeer : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root.path() + "/current");
        previous = std::filesystem::current_path();
        std::filesystem::current_path(root.path() + "/current");
    }
    // Runs before the fixture's members are destroyed, so the process has left the root's folder
    // by the time root goes.
    void TearDown() override { std::filesystem::current_path(previous); }

    // Members are initialised in the order they are declared: root has to come first, since
    // archive is built from its path and temp is looked up once it is in place.
    ScopedAmbrelRoot root;
    std::filesystem::path previous;
    const std::string temp = platform::Paths::privateTempFolder();
    const std::string archive = root.path() + "/AmbrelExport.zip";
};

TEST_F(DebugSnapshotPeer, CollectsDumpsReportAndLogsInOrder) {
    const std::string desktop = platform::desktopFolder();
    std::filesystem::create_directories(desktop);
    std::ofstream(desktop + "/Ambrel_20260101.dmp") << "desktop dump";
    std::ofstream(temp + "/Ambrel_20260102.dmp") << "temp dump";
    std::ofstream(temp + "/ambrel.log") << "log line\n";
    std::ofstream(temp + "/ambrel.log.bak") << "older line\n";
    // The placeholder and the backslash are stored as they stand, so the export has to resolve
    // them to ambrel.log in the temp folder. In the archive the file is called Ambrel.log.
    storeLogFile("Software\\Tarnhollow\\Ambrel", "%TEMP%\\ambrel.log");
    const std::string secret = root.path() + "/secret";
    std::ofstream(secret) << "not the user's to collect";
    // The second component's log is a link to a file outside the temp folder; following it would
    // put that file's contents into the archive.
    std::filesystem::create_symlink(secret, temp + "/probex.log");
    storeLogFile("Software\\Tarnhollow\\ProbexClient", "%TEMP%\\probex.log");

    // Five entries: two dumps, the report, one log and its backup. The linked log does not count.
    EXPECT_EQ(DebugSnapshot::exportTo(archive), 5);
    EXPECT_EQ(run({"python3", "-c", kNames, archive}),
              "Ambrel_20260101-0.dmp|Ambrel_20260102-1.dmp|ProductInfo.txt|Ambrel.log|Ambrel.log.bak\n");
    EXPECT_NE(run({"unzip", "-l", archive}).find("Ambrel.log.bak"), std::string::npos);
    EXPECT_EQ(run({"unzip", "-p", archive, "Ambrel_20260101-0.dmp"}), "desktop dump");

    const std::string report = run({"unzip", "-p", archive, "ProductInfo.txt"});
    const std::string program = platform::executablePath(platform::currentProcessId());
    // md5sum prints 32 hex digits and then the file's name, so only the digits are kept.
    const std::string md5 = run({"md5sum", program}).substr(0, 32);
    EXPECT_NE(report.find("Component: Ambrel\r\n   File:      " + program + "\r\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("   Checksum:  " + md5 + "\r\n\r\n\r\n"), std::string::npos) << report;
    // The system it runs on, as the log's banner gives it.
    EXPECT_EQ(report.rfind("OS Version: " + platform::realSystemText() + "\r\n", 0), 0u) << report;
    EXPECT_EQ(report.find("Windows"), std::string::npos) << report;
    // Visits each line feed and requires a carriage return right before it.
    for (size_t at = report.find('\n'); at != std::string::npos; at = report.find('\n', at + 1))
        EXPECT_EQ(report[at - 1], '\r') << "at " << at;
    for (const auto& entry : std::filesystem::directory_iterator(temp))
        EXPECT_NE(entry.path().filename().string().rfind("AMC", 0), 0u) << entry.path();
}

TEST_F(DebugSnapshotPeer, WithNothingToCollectOnlyTheReportGoesIn) {
    // The report counts as an entry, so an export that finds nothing else returns 1.
    EXPECT_EQ(DebugSnapshot::exportTo(archive), 1);
    EXPECT_EQ(run({"python3", "-c", kNames, archive}), "ProductInfo.txt\n");
}

TEST_F(DebugSnapshotPeer, AnArchiveThatCannotBeMadeIsReported) {
    // The missing parent folder keeps the archive from being created; -1 cannot be mistaken for a
    // number of entries.
    EXPECT_EQ(DebugSnapshot::exportTo(root.path() + "/no-such-folder/AmbrelExport.zip"), -1);
}

} // namespace
