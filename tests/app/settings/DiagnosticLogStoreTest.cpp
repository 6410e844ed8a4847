// test-label: unit
// The three components' log settings without a window: defaults written and created, stored
// values read, received ones written and this program's logger re-configured at once.
#include "app/settings/diagnostics/DiagnosticLogStore.h"
#include "base/log/LogFile.h"
#include "base/log/Logger.h"
#include "fixtures/log/RecordedLogLines.h"
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "fixtures/process/UserHiveValue.h"
#include "platform/files/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Compares what DiagnosticLogStore reports with the raw values under three registry keys, whose
// position in this table is the component number passed to the store. Tests either let the store
// fill empty keys, or plant values and read them through it, or apply new records and look at the
// keys, the files and the running logger. Each test creates its ScopedAmbrelRoot before it asks
// for a path or touches a value.
const char* const kKeys[] = {"Software\\Tarnhollow\\Ambrel", "Software\\Tarnhollow\\ProbexClient",
                             "Software\\Tarnhollow\\PurgexClient"};

// Returns the stored bytes as they are, so a terminating NUL would show up in a comparison.
std::string storedText(int component) {
    const std::vector<std::uint8_t> bytes = readUserHiveValue(kKeys[component], "LogFile");
    return std::string(bytes.begin(), bytes.end());
}

// Lays the number out low byte first, as a registry dword is stored: 0x30 becomes 30 00 00 00.
std::vector<std::uint8_t> dword(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

TEST(DiagnosticLogStore, WithoutValuesTheDefaultsAreWrittenAndTheirFilesMade) {
    ScopedAmbrelRoot root;
    DiagnosticLogStore store;
    DiagnosticLogMap records;
    // Loading is not a pure read: it fills the map, writes the missing LogFile values and creates
    // the files, all of which the loop checks.
    ASSERT_TRUE(store.loadComponents(records));
    ASSERT_EQ(records.size(), 3u);
    const char* const defaults[] = {"debug.txt", "probexdebug.txt", "purgexdebug.txt"};
    const int levels[] = {1, 5, 5};
    const std::string temp = platform::Paths::privateTempFolder();
    for (int component = 0; component < 3; ++component) {
        const DiagnosticLogSettings& record = records[component];
        EXPECT_EQ(record.client, component);
        EXPECT_EQ(record.logLevel, levels[component]);
        // The record and the key keep the %TEMP% placeholder, while the file itself appears in the
        // real temp folder.
        EXPECT_EQ(record.logFile, std::string("%TEMP%/") + defaults[component]);
        EXPECT_EQ(storedText(component), record.logFile) << "stored without its NUL";
        EXPECT_TRUE(std::filesystem::is_regular_file(temp + "/" + defaults[component]));
        EXPECT_EQ(record.logFilterMask, 0xFFFFFFFFu);
        EXPECT_FALSE(record.description.empty());
        // Writing the defaults does not mark a record as changed.
        EXPECT_FALSE(record.changed);
    }
}

TEST(DiagnosticLogStore, StoredValuesAreReadAsTheyStand) {
    ScopedAmbrelRoot root;
    ASSERT_TRUE(writeUserHiveValue(kKeys[1], "LogLevel", platform::REG_DWORD, dword(9)));
    ASSERT_TRUE(writeUserHiveValue(kKeys[0], "LogFilterMask", platform::REG_DWORD, dword(0x30)));
    const std::string own = platform::Paths::privateTempFolder() + "/own.log";
    ASSERT_TRUE(writeUserHiveValue(kKeys[2], "LogFile", platform::REG_SZ, {own.begin(), own.end()}));
    // No folder can be created under /proc, so this log file cannot be made whatever rights the
    // test runs with.
    const std::string unusable = "/proc/no-such-folder/x.log";
    ASSERT_TRUE(
        writeUserHiveValue(kKeys[0], "LogFile", platform::REG_SZ, {unusable.begin(), unusable.end()}));
    EXPECT_EQ(DiagnosticLogStore::getLogLevel(1), 9) << "the page, not the store, takes it as 5";
    // An unknown component number gives level 0.
    EXPECT_EQ(DiagnosticLogStore::getLogLevel(7), 0);
    EXPECT_EQ(DiagnosticLogStore::getLogFilterMask(0), 0x30u);
    EXPECT_EQ(DiagnosticLogStore::getLogFilterMask(1), 0xFFFFFFFFu);
    EXPECT_EQ(DiagnosticLogStore::getLogFilePath(2), own);
    // Asking for the path was enough to create the file.
    EXPECT_TRUE(std::filesystem::exists(own));
    EXPECT_EQ(DiagnosticLogStore::getLogFilePath(0), "%TEMP%/debug.txt");
    // The fallback is also stored: after the read above, the key holds the default in place of the
    // unusable path.
    EXPECT_EQ(storedText(0), "%TEMP%/debug.txt");
}

TEST(DiagnosticLogStore, ValidatesTheTypedFile) {
    ScopedAmbrelRoot root;
    // Empty and null input share one code, a file that cannot be made has another, and 0 means
    // accepted. The accepted example needs its placeholder and backslash resolved.
    EXPECT_EQ(DiagnosticLogStore::validateLogFile(""), 5002);
    EXPECT_EQ(DiagnosticLogStore::validateLogFile(nullptr), 5002);
    EXPECT_EQ(DiagnosticLogStore::validateLogFile("/proc/no-such-folder/x.log"), 5001);
    EXPECT_EQ(DiagnosticLogStore::validateLogFile("%TEMP%\\typed.log"), 0);
}

TEST(DiagnosticLogStore, AppliedSettingsMoveThisProgramsLogger) {
    ScopedAmbrelRoot root;
    RecordedLogLines restoresTheLevel;
    const std::string temp = platform::Paths::privateTempFolder();
    auto* sink = new LogFile(temp + "/before.log", 1, false);
    sink->open();
    Logger::getInstance()->addModule("file", sink);

    DiagnosticLogMap records;
    // Records for components 0 and 1 only. The first is this program's own, so its level 4 and its
    // file must reach the running logger.
    records[0] = DiagnosticLogSettings{0, 4, "%TEMP%\\after.log", 0xFFFFFFFF, "", true};
    records[1] = DiagnosticLogSettings{1, 2, "%TEMP%\\probex.log", 0xFFFFFFFF, "", true};
    DiagnosticLogStore store;
    ASSERT_TRUE(store.applyDiagnostics(records, false));
    EXPECT_EQ(Logger::getInstance()->getLevel(), 4u);
    // Written after the settings were applied, so it has to land in after.log although the sink
    // was opened on before.log.
    LOG_DEBUG("a line after the move");
    // The logger is shared by the whole process; taking the sink out keeps later log lines from
    // going to a file in this test's folder.
    Logger::getInstance()->addModule("file", nullptr);

    std::stringstream after;
    after << std::ifstream(temp + "/after.log").rdbuf();
    EXPECT_NE(after.str().find("a line after the move"), std::string::npos);
    // The other component's values are just stored, with the path still unexpanded.
    EXPECT_EQ(storedText(1), "%TEMP%\\probex.log");
    EXPECT_EQ(readUserHiveValue(kKeys[1], "LogLevel"), dword(2));
}

} // namespace
