// The launcher's application object and control without a network: client names, what InitInstance
// makes and ExitInstance undoes, and the launcher's log settings.
#include "launcher/control/ZARLauncherApp.h"

#include "base/log/LogFile.h"
#include "base/log/Logger.h"
#include "base/system/RegistryUtilities.h"
#include "fixtures/fakes/FakeDesktopDialogs.h"
#include "fixtures/log/RecordedLogLines.h"
#include "launcher/LauncherStrings.h"
#include "platform/files/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Builds application objects on fake dialogs and a counting program source, and checks stored
// client names, the shared instance count and the log settings. Log settings are applied while the
// object is constructed, so a test stores its values under this key before it calls make().
// InitInstance raises the count, and ExitInstance or the destructor lowers it again. The logger
// and the count outlive a single application object, which is why tests compare with a starting
// count and the fixture resets the logger's file module.
constexpr char kLogKey[] = "Software\\Tarnhollow\\ProbexClient";

class ZARLauncherAppTest : public testing::Test {
protected:
    // The logger is shared by all tests in the process; without this, logFilePath() could report a
    // file that an earlier test attached.
    void TearDown() override { Logger::getInstance()->addModule("file", nullptr); }

    std::unique_ptr<ZARLauncherApp> make() {
        // The source only counts its calls and reports a failed download with no path, so a launch
        // that reached it would show in prepared without any program being started.
        return std::make_unique<ZARLauncherApp>(
            &dialogs, [this](const std::string&, const std::string&, uint16_t, const std::string&) {
                ++prepared;
                return PreparedProgram{launcher::kStringDownloadFailed, ""};
            });
    }
    std::string logFilePath() {
        // The cast gives null for an absent module as well as for one of another type, so an empty
        // path means that no log file is attached.
        auto* file = dynamic_cast<LogFile*>(Logger::getInstance()->getModule("file"));
        return file != nullptr ? file->getPath() : std::string();
    }

    FakeDesktopDialogs dialogs;
    int prepared = 0;
};

TEST_F(ZARLauncherAppTest, ClientNamesOutsideLettersDigitsAndDotAreStoredEmpty) {
    const std::unique_ptr<ZARLauncherApp> app = make();
    ZARLauncherCtrl& control = app->getLauncherControl();
    const std::pair<const char*, const char*> cases[] = {
        {"ProbexWindows.exe", "ProbexWindows.exe"},
        {"probex2.zip", "probex2.zip"},
        {"a/b.exe", ""},
        {"a\\b.exe", ""},
        {"Probex Windows.exe", ""},
        {".", ""},
        {"..", ""},
        {"", ""},
        {".hidden", ""},
        {"%2e%2e", ""},
    };
    for (const auto& [given, stored] : cases) {
        // A valid name goes in first, so an empty result shows that the bad name replaced it and
        // not merely that nothing was stored.
        control.setClientName("ProbexWindows.exe");
        control.setClientName(given);
        EXPECT_EQ(control.getClientName(), stored) << given;
    }
}

TEST_F(ZARLauncherAppTest, AnInstancePastTheLimitStartsNothingAndExitUndoesOnlyItsCount) {
    const int before = ZARLauncherApp::instances();
    std::vector<std::unique_ptr<ZARLauncherApp>> apps;
    // Stops one below the limit because the refused attempt is counted as well: the next
    // InitInstance raises the count to kInstanceLimit and is turned away for reaching it.
    while (ZARLauncherApp::instances() < ZARLauncherApp::kInstanceLimit - 1) {
        apps.push_back(make());
        ASSERT_TRUE(apps.back()->InitInstance());
    }
    const std::unique_ptr<ZARLauncherApp> refused = make();
    EXPECT_FALSE(refused->InitInstance());
    EXPECT_EQ(refused->getRun(), nullptr);
    EXPECT_EQ(ZARLauncherApp::instances(), ZARLauncherApp::kInstanceLimit) << "the count stays raised";
    // The name is valid, so the false result of runClient comes from the missing run and not from
    // the name check.
    refused->getControl().setClientName("ProbexWindows.exe");
    EXPECT_FALSE(refused->getControl().runClient());
    EXPECT_EQ(prepared, 0);
    refused->ExitInstance();
    EXPECT_EQ(ZARLauncherApp::instances(), ZARLauncherApp::kInstanceLimit - 1);
    // A second exit has no count left to give back; lowering it again would take away the count of
    // another live instance.
    refused->ExitInstance();
    EXPECT_EQ(ZARLauncherApp::instances(), ZARLauncherApp::kInstanceLimit - 1) << "undone once";
    // These objects never had ExitInstance called, so their destructors have to give the counts
    // back.
    apps.clear();
    EXPECT_EQ(ZARLauncherApp::instances(), before);
    EXPECT_TRUE(dialogs.records().empty());
}

TEST_F(ZARLauncherAppTest, InitialisingTwiceCountsOnceAndExitWithoutInitCountsNothing) {
    const int before = ZARLauncherApp::instances();
    {
        const std::unique_ptr<ZARLauncherApp> app = make();
        // Exiting before any InitInstance changes nothing and does not use the object up: it can
        // still be initialised afterwards.
        app->ExitInstance();
        EXPECT_EQ(ZARLauncherApp::instances(), before);
        EXPECT_TRUE(app->InitInstance());
        LauncherRun* first = app->getRun();
        EXPECT_TRUE(app->InitInstance());
        EXPECT_EQ(app->getRun(), first);
        EXPECT_EQ(ZARLauncherApp::instances(), before + 1);
    }
    EXPECT_EQ(ZARLauncherApp::instances(), before) << "the destructor ends what is left";
}

TEST_F(ZARLauncherAppTest, RunClientWithoutInitInstanceIsFalseAndSecondCallToo) {
    const std::unique_ptr<ZARLauncherApp> app = make();
    app->getControl().setClientName("ProbexWindows.exe");
    // This failed call already uses up the control's single run, which is why the call after
    // InitInstance fails too.
    EXPECT_FALSE(app->getControl().runClient());
    EXPECT_TRUE(app->InitInstance());
    EXPECT_FALSE(app->getControl().runClient()) << "a control runs once";
    EXPECT_EQ(prepared, 0);
}

TEST_F(ZARLauncherAppTest, TheChallengeIsNeverLogged) {
    // The most detailed level is stored before make(), so the search for the secret covers the
    // trace lines as well.
    writeRegistryDword(platform::HKEY_CURRENT_USER, kLogKey, "LogLevel", LOG_LEVEL_TRACE);
    const std::unique_ptr<ZARLauncherApp> app = make();
    RecordedLogLines lines;
    app->getControl().setChallenge("s3cr3t-challenge");
    // Only the length is logged: "s3cr3t", the hyphen and "challenge" make 6 + 1 + 9 = 16
    // characters.
    EXPECT_TRUE(lines.has(LOG_LEVEL_TRACE, "challenge of 16 characters")) << lines.all();
    EXPECT_EQ(lines.all().find("s3cr3t"), std::string::npos) << lines.all();
}

// One row pairs what the registry holds before construction with the level and file the logger
// must have afterwards.
struct LogCase {
    const char* name;
    int storedLevel;        // -1: no value
    const char* storedFile; // null: no value; relative to the private temporary folder
    unsigned level;
    const char* file; // relative to the private temporary folder
};

TEST_F(ZARLauncherAppTest, LogsWhereAndHowTheUsersSettingsSay) {
    // A level above the scale is held down to trace, so 9 gives LOG_LEVEL_TRACE. An empty file
    // name counts as none stored and gives the default file. %TEMP% stands for the private
    // temporary folder, so the last row ends up at probe/own.log below it.
    const LogCase cases[] = {
        {"nothing stored", -1, nullptr, LOG_LEVEL_INFO, "probexdebug.txt"},
        {"debug", 4, nullptr, LOG_LEVEL_DEBUG, "probexdebug.txt"},
        {"above trace", 9, nullptr, LOG_LEVEL_TRACE, "probexdebug.txt"},
        {"empty file name", 1, "", LOG_LEVEL_ERROR, "probexdebug.txt"},
        {"a file of its own", 2, "%TEMP%\\probe\\own.log", LOG_LEVEL_WARNING, "probe/own.log"},
    };
    const std::string temp = platform::Paths::privateTempFolder();
    for (const LogCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Values from the previous row would otherwise remain, and a row with -1 or null would not
        // test the default.
        deleteRegistryTree(platform::HKEY_CURRENT_USER, kLogKey);
        if (test.storedLevel >= 0)
            writeRegistryDword(platform::HKEY_CURRENT_USER, kLogKey, "LogLevel", test.storedLevel);
        if (test.storedFile != nullptr)
            writeRegistryString(platform::HKEY_CURRENT_USER, kLogKey, "LogFile", test.storedFile,
                                static_cast<int>(std::string(test.storedFile).size()));
        // A known starting level: a row that expects any other level passes only if the
        // constructor changes it.
        Logger::getInstance()->setLevel(LOG_LEVEL_ERROR);
        const std::unique_ptr<ZARLauncherApp> app = make();
        EXPECT_EQ(Logger::getInstance()->getLevel(), test.level);
        EXPECT_EQ(logFilePath(), temp + "/" + test.file);
        EXPECT_TRUE(std::filesystem::is_regular_file(temp + "/" + test.file));
    }
    EXPECT_TRUE(dialogs.records().empty());
}

TEST_F(ZARLauncherAppTest, ALogFileThatCannotBeMadeLeavesTheLoggingAndSaysSo) {
    const std::string path = platform::Paths::root() + "/no/such/folder/probe.log";
    writeRegistryString(platform::HKEY_CURRENT_USER, kLogKey, "LogFile", path.c_str(),
                        static_cast<int>(path.size()));
    writeRegistryDword(platform::HKEY_CURRENT_USER, kLogKey, "LogLevel", LOG_LEVEL_TRACE);
    // WARNING differs from both the stored TRACE and the default INFO, so finding it unchanged
    // shows that the stored level is not applied either when the file cannot be made.
    Logger::getInstance()->setLevel(LOG_LEVEL_WARNING);
    Logger::getInstance()->addModule("file", nullptr);
    const std::unique_ptr<ZARLauncherApp> app = make();
    EXPECT_EQ(Logger::getInstance()->getLevel(), LOG_LEVEL_WARNING);
    EXPECT_EQ(logFilePath(), "");
    const std::vector<FakeDesktopDialogs::Record> shown = dialogs.records();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "messagebox");
    EXPECT_EQ(shown[0].texts, (std::vector<std::string>{"Could not create the log file " + path + ".",
                                                        "Client Scan Information"}));
}

TEST_F(ZARLauncherAppTest, ALinkAtTheLogFileIsNotWrittenThrough) {
    const std::string temp = platform::Paths::privateTempFolder();
    const std::string target = platform::Paths::root() + "/elsewhere.txt";
    // The link sits at the default log name and its target does not exist yet, so a plain open for
    // writing would follow it and create the target.
    std::filesystem::create_symlink(target, temp + "/probexdebug.txt");
    deleteRegistryTree(platform::HKEY_CURRENT_USER, kLogKey);
    const std::unique_ptr<ZARLauncherApp> app = make();
    EXPECT_EQ(logFilePath(), "");
    EXPECT_EQ(dialogs.shownCount("messagebox"), 1u);
    // The existence check has to come first, because file_size throws for a missing file.
    EXPECT_TRUE(!std::filesystem::exists(target) || std::filesystem::file_size(target) == 0)
        << "at most created, never written";
}

} // namespace
