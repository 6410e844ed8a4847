// test-label: unit race
// Saving the logger's sink and level before an endpoint check and handing them back afterwards,
// or building the file sink anew from the user's settings.
#include "app/api/AmbrelRegistry.h"
#include "base/log/LogFile.h"
#include "base/log/Logger.h"
#include "base/system/RegistryUtilities.h"
#include "fixtures/log/LogLineCollector.h"
#include "platform/files/Paths.h"
#include "session/support/ChallengeTestSupport.h"

#include <filesystem>
#include <optional>

namespace {

using namespace challengetest;

// Calls saveLoggerSettings and restoreLoggerSettings directly, while the tests play the launcher's
// part by changing sink and level in between. A restore hands back the saved sink if the logger
// still holds it; otherwise it makes a file sink from the LogFile and LogLevel values in the
// user's registry. The save has to come first, as it records which sink and level to go back to.
class LoggerSettings : public ChallengeFixture {
protected:
    void SetUp() override {
        ChallengeFixture::SetUp();
        level = Logger::getInstance()->getLevel();
    }
    void TearDown() override {
        // The collectors write into mine and zar, so they have to leave the logger before those
        // vectors go.
        for (const char* name : {"file", "mine", "zar"})
            Logger::getInstance()->addModule(name, nullptr);
        Logger::getInstance()->setLevel(level);
    }

    // A check that starts with no sink to hand back.
    void saveWithoutSink() {
        Logger::getInstance()->addModule("file", nullptr);
        client->saveLoggerSettings();
    }
    static void setLogFile(const std::string& path) {
        // The length passed includes the NUL, hence size() + 1. A failed ASSERT leaves only this
        // function, and the calling test goes on.
        ASSERT_EQ(writeRegistryString(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, "LogFile",
                                      path.c_str(), static_cast<int>(path.size() + 1)),
                  0);
    }
    static void setLogLevel(DWORD value) {
        ASSERT_EQ(writeRegistryDword(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, "LogLevel", value),
                  0);
    }
    // The cast gives null when nothing has the name file and also when another kind of sink has
    // it, such as a LogLineCollector.
    static LogFile* fileSink() { return dynamic_cast<LogFile*>(Logger::getInstance()->getModule("file")); }

    unsigned level = 0;
    std::vector<std::string> mine;
    std::vector<std::string> zar;
};

TEST_F(LoggerSettings, RestoreHandsBackTheSavedSinkAndLevel) {
    auto* sink = new LogLineCollector(&mine);
    Logger::getInstance()->addModule("mine", sink);
    Logger::getInstance()->setLevel(LOG_LEVEL_WARNING);
    client->saveLoggerSettings();

    // zar is now the last module and the level is TRACE, so both have to be turned back by the
    // restore.
    Logger::getInstance()->addModule("zar", new LogLineCollector(&zar));
    Logger::getInstance()->setLevel(LOG_LEVEL_TRACE);
    client->restoreLoggerSettings();

    EXPECT_EQ(Logger::getInstance()->getLastModuleName(), "mine");
    EXPECT_EQ(Logger::getInstance()->getModule("mine"), sink);
    EXPECT_EQ(Logger::getInstance()->getLevel(), LOG_LEVEL_WARNING);
    // The saved sink was still there, so no file sink was built beside it.
    EXPECT_EQ(fileSink(), nullptr);
    // A line logged now has to arrive in mine, which shows that the sink handed back is really
    // written to.
    LOG_WARNING("after the check");
    ASSERT_FALSE(mine.empty());
    EXPECT_NE(mine.back().find("after the check"), std::string::npos);
    EXPECT_TRUE(app.desktopDialogs.records().empty());
}

TEST_F(LoggerSettings, SinkReplacedMeanwhileIsBuiltAnew) {
    Logger::getInstance()->addModule("file", new LogLineCollector(&mine));
    client->saveLoggerSettings();
    // The launcher's own file sink takes the name, which deletes the saved one.
    Logger::getInstance()->addModule("file", new LogLineCollector(&zar));
    const std::string path = root.path() + "/logs/ambrel.log";
    setLogFile(path);
    setLogLevel(LOG_LEVEL_DEBUG);
    // The name file is still in use, but by another object. The restore has to notice this,
    // because the saved pointer no longer leads to a living sink.
    client->restoreLoggerSettings();

    ASSERT_NE(fileSink(), nullptr);
    EXPECT_EQ(fileSink()->getPath(), path);
    EXPECT_TRUE(std::filesystem::exists(path));
    // A sink built anew takes its level from the registry as well, not from the save.
    EXPECT_EQ(Logger::getInstance()->getLevel(), LOG_LEVEL_DEBUG);
    EXPECT_EQ(Logger::getInstance()->getLastModuleName(), "file");
}

TEST_F(LoggerSettings, NewFileSinkFollowsTheUserSettings) {
    struct {
        std::optional<std::string> logFile; // relative to the private temporary folder
        std::optional<DWORD> logLevel;
        std::string expectedFile;
        unsigned expectedLevel;
    } const cases[] = {
        {std::nullopt, std::nullopt, "debug.txt", LOG_LEVEL_INFO},
        {"", 2, "debug.txt", LOG_LEVEL_WARNING},
        {"%TEMP%/mine.log", 9, "mine.log", LOG_LEVEL_TRACE},
        {"%TEMP%\\sub\\other.log", 5, "sub/other.log", LOG_LEVEL_TRACE},
    };
    // A missing or empty LogFile gives debug.txt in the private temporary folder. %TEMP% stands
    // for that folder and backslashes become slashes, so %TEMP%\sub\other.log is sub/other.log
    // inside it. A missing LogLevel gives INFO, 2 gives WARNING, and both 5 and 9 give TRACE.
    for (const auto& test : cases) {
        ScopedAmbrelRoot fresh; // empty hive and temporary folder per case
        // Asked for only after fresh exists, because the folder belongs to the root in force.
        const std::string folder = platform::Paths::privateTempFolder();
        if (test.logFile)
            setLogFile(*test.logFile);
        if (test.logLevel)
            setLogLevel(*test.logLevel);
        // ERROR is not among the expected levels, so the level found later must have been set by
        // the restore.
        Logger::getInstance()->setLevel(LOG_LEVEL_ERROR);
        saveWithoutSink();
        client->restoreLoggerSettings();

        const std::string expected = folder + "/" + test.expectedFile;
        ASSERT_NE(fileSink(), nullptr) << expected;
        EXPECT_EQ(fileSink()->getPath(), expected);
        EXPECT_TRUE(std::filesystem::exists(expected)) << expected;
        EXPECT_EQ(Logger::getInstance()->getLevel(), test.expectedLevel) << expected;
    }
    EXPECT_TRUE(app.desktopDialogs.records().empty());
}

TEST_F(LoggerSettings, RebuiltSinkIsHandedBackNextTime) {
    Logger::getInstance()->setLevel(LOG_LEVEL_ERROR);
    saveWithoutSink();
    client->restoreLoggerSettings();
    LogFile* built = fileSink();
    ASSERT_NE(built, nullptr);
    Logger::getInstance()->setLevel(LOG_LEVEL_TRACE);
    // There is no new save before this second restore: the sink built by the first one now counts
    // as the saved one, so the same object stays and no second LogFile is made.
    client->restoreLoggerSettings();
    EXPECT_EQ(fileSink(), built);
    EXPECT_EQ(Logger::getInstance()->getLevel(), LOG_LEVEL_ERROR); // the level saved before the check
}

TEST_F(LoggerSettings, FileThatCannotBeMadeLeavesTheLoggerAsItIs) {
    // The folders missing and deeper do not exist, so the file cannot be made.
    const std::string path = root.path() + "/missing/deeper/ambrel.log";
    setLogFile(path);
    setLogLevel(LOG_LEVEL_TRACE);
    Logger::getInstance()->setLevel(LOG_LEVEL_WARNING);
    saveWithoutSink();
    client->restoreLoggerSettings();

    EXPECT_EQ(fileSink(), nullptr);
    // The TRACE from the registry is not applied without its file; WARNING stays in force, and the
    // user is told once in a message box.
    EXPECT_EQ(Logger::getInstance()->getLevel(), LOG_LEVEL_WARNING);
    EXPECT_FALSE(std::filesystem::exists(path));
    const std::vector<FakeDesktopDialogs::Record> shown = app.desktopDialogs.records();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "messagebox");
    EXPECT_EQ(shown[0].texts.at(0), "Permission error, Cannot initiate logging to " + path);
}

} // namespace
