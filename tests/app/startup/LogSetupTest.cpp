// The log set-up at start: level and file from the registry and the "-log-" options, the values
// written back, the file size, and where the log goes when its file cannot be written.
#include "app/startup/LogSetup.h"
#include "app/api/AmbrelRegistry.h"
#include "app/startup/RecordingStartupActions.h"
#include "base/log/Logger.h"
#include "base/system/RegistryUtilities.h"
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "platform/files/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Each test seeds the HKEY_CURRENT_USER values it needs, runs the set-up through setUp(), then
// checks the returned LogSetup, the values now stored and the calls recorded in actions.
class LogSetupAtStart : public testing::Test {
protected:
    // The logger outlives a test unless released here. This body runs before the members are
    // destroyed, so the logger goes while root still exists.
    ~LogSetupAtStart() override { Logger::releaseInstance(); }

    LogSetup setUp(std::vector<std::string> options, bool lowIntegrity = false) {
        // The program's own path comes first, as in argv, so a test lists only its options.
        options.insert(options.begin(), "/usr/bin/ambrel");
        return setUpLogging(options, lowIntegrity, actions);
    }
    static void store(const char* name, DWORD value) {
        // A failed ASSERT leaves only this helper; the test itself goes on.
        ASSERT_EQ(writeRegistryDword(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, name, value), 0);
    }
    static void storeFile(const std::string& name) {
        // The size counts the closing NUL: "a.log" is passed as 6 bytes.
        ASSERT_EQ(writeRegistryString(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, "LogFile",
                                      name.c_str(), static_cast<int>(name.size() + 1)),
                  0);
    }
    static DWORD storedLevel() {
        DWORD level = 0;
        // EXPECT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(readRegistryDword(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, "LogLevel", &level),
                  0);
        return level;
    }
    static std::string storedFile() {
        char name[260] = {};
        EXPECT_EQ(readRegistryString(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, "LogFile", name,
                                     sizeof name),
                  0);
        return name;
    }
    // The file's text once the logger let it go.
    static std::string closedFileText(const std::string& path) {
        Logger::releaseInstance();
        // A file that cannot be opened gives an empty text, so a search in it fails the test's
        // check.
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::string temp() const { return platform::Paths::privateTempFolder(); }

    ScopedAmbrelRoot root;
    RecordingStartupActions actions;
};

TEST_F(LogSetupAtStart, SizeOptionGivesOneToTwentyMegabytesElseFive) {
    struct Case {
        std::vector<std::string> options;
        unsigned megabytes;
    };
    // 0 and 21 lie just outside the range and fall back to 5. 20971520 is 20 MB written in bytes;
    // the option counts megabytes, so this too is out of range.
    const Case cases[] = {
        {{}, 5},
        {{"-log-size", "0"}, 5},
        {{"-log-size", "1"}, 1},
        {{"-log-size", "20"}, 20},
        {{"-log-size", "21"}, 5},
        {{"-LOG-SIZE", "20971520"}, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(setUp(c.options).sizeMegabytes, c.megabytes) << testing::PrintToString(c.options);
        // Without this the next case would start with the logger of the case before.
        Logger::releaseInstance();
    }
}

TEST_F(LogSetupAtStart, ALevelAboveFiveIsReadAndWrittenBackAsFive) {
    store("LogLevel", 9);
    EXPECT_EQ(setUp({}).level, LOG_LEVEL_TRACE);
    EXPECT_EQ(Logger::getInstance()->getLevel(), LOG_LEVEL_TRACE);
    EXPECT_EQ(storedLevel(), 5u);
}

// Only a level the option gave is stored: a refused word would silence every later run.
TEST_F(LogSetupAtStart, OnlyAnAcceptedLevelOptionStaysForLaterRuns) {
    // A level above 5 is treated differently here than in the registry: the option's 6 is refused
    // and the stored 4 stays, while a stored 9 is lowered to 5. "3x" is refused whole, not read as
    // 3, and an option standing where the level should be is no level either.
    const struct {
        std::vector<std::string> options;
        DWORD stored;
    } cases[] = {
        {{"-log-level", "2"}, 2},     {{"-log-level", "0"}, 0},
        {{"-log-level", "stray"}, 4}, {{"-log-level", "-noupdatecheck"}, 4},
        {{"-log-level", "6"}, 4},     {{"-log-level", "3x"}, 4},
    };
    for (const auto& c : cases) {
        // Stored anew for each case, since an accepted option overwrites it: after "0" the next
        // case would otherwise find 0 instead of 4.
        store("LogLevel", 4);
        EXPECT_EQ(setUp(c.options).level, c.stored) << testing::PrintToString(c.options);
        EXPECT_EQ(storedLevel(), c.stored) << testing::PrintToString(c.options);
        Logger::releaseInstance();
    }
}

TEST_F(LogSetupAtStart, WithoutSettingsLogsErrorsToTheTemporaryFolder) {
    const LogSetup setup = setUp({});
    EXPECT_EQ(setup.level, LOG_LEVEL_ERROR);
    EXPECT_EQ(storedLevel(), 1u);
    // The name is returned and stored with %TEMP% unexpanded; only filePath has the real folder in
    // it.
    EXPECT_EQ(setup.fileName, "%TEMP%/debug.txt");
    EXPECT_EQ(storedFile(), "%TEMP%/debug.txt");
    EXPECT_EQ(setup.filePath, temp() + "/debug.txt");
    EXPECT_NE(Logger::getInstance()->getModule("file"), nullptr);
    EXPECT_TRUE(actions.calls.empty());
}

TEST_F(LogSetupAtStart, TheFileOptionWinsOverTheStoredName) {
    storeFile(root.path() + "/stored.log");
    const std::string named = root.path() + "/logs/named.log";
    // Level 3 is given because the default, errors only, would keep the LOG_INFO line below out of
    // the file.
    const LogSetup setup = setUp({"-log-file", named, "-log-level", "3"});
    EXPECT_EQ(setup.filePath, named);
    EXPECT_EQ(storedFile(), named);
    LOG_INFO("first line");
    EXPECT_NE(closedFileText(named).find("first line"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/stored.log"));
}

TEST_F(LogSetupAtStart, AnUnwritableFileMovesToTheTemporaryFolder) {
    const std::string unwritable = root.path() + "/no/such/folders/app.log";
    storeFile(unwritable);
    store("LogLevel", 3);
    const LogSetup setup = setUp({});
    const std::string moved = temp() + "/app.log";
    EXPECT_EQ(setup.filePath, moved);
    // The move holds for this run only: the stored name stays as it was set, and no message box is
    // shown as long as the temporary folder works.
    EXPECT_EQ(storedFile(), unwritable);
    EXPECT_TRUE(actions.calls.empty());
    EXPECT_NE(
        closedFileText(moved).find("Switched log file from \"" + unwritable + "\" to \"" + moved + "\""),
        std::string::npos);
}

TEST_F(LogSetupAtStart, AtLowIntegrityTheLogMovesToTheLowFolder) {
    storeFile(root.path() + "/no/such/folders/app.log");
    EXPECT_EQ(setUp({}, true).filePath, temp() + "/low/app.log");
}

TEST_F(LogSetupAtStart, WhenNoPlaceCanBeWrittenOneMessageSaysSo) {
    const std::string unwritable = root.path() + "/no/such/folders/app.log";
    storeFile(unwritable);
    const std::string moved = temp() + "/app.log";
    // A folder cannot be opened as a file for writing, so the fallback fails just as the stored
    // path did.
    std::filesystem::create_directory(moved); // a folder where the file should go
    const LogSetup setup = setUp({});
    EXPECT_TRUE(setup.filePath.empty());
    EXPECT_EQ(Logger::getInstance()->getModule("file"), nullptr);
    // The line reads box, caption, flags, text, and the text names both paths in the order tried.
    // Comparing the whole list also proves that there was just one call.
    EXPECT_EQ(actions.calls,
              (std::vector<std::string>{"box:Ambrel:0:No permission for file " + unwritable + "; " + moved}));
}

} // namespace
