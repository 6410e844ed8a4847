// test-label: unit
// The Diagnostic page of the preferences window: the level slider and the log files of the three
// components, what OK writes and what the running logger takes, View and Export with their
// messages.
#include "app/preferences/PreferencesWindowTest.h"
#include "base/log/LogFile.h"
#include "base/log/Logger.h"
#include "base/threads/ScopedLock.h"
#include "fixtures/log/RecordedLogLines.h"
#include "fixtures/process/ScopedVariable.h"
#include "fixtures/process/UserHiveValue.h"
#include "platform/files/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

using namespace platform::ui;

namespace {

using Diagnostic = DlgPreferenceDiagnosticTab;
// The index is the component's number throughout these tests: its place in the component list, in
// records() and in a received DiagnosticLogMap.
const char* const kComponentKeys[] = {"Software\\Tarnhollow\\Ambrel", "Software\\Tarnhollow\\ProbexClient",
                                      "Software\\Tarnhollow\\PurgexClient"};

// Lowest byte first, the order in which the stored value is compared: 0x30 gives 30 00 00 00 and 9
// gives 09 00 00 00.
std::vector<std::uint8_t> dwordBytes(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Takes the bytes as they are, without trimming, so the comparisons see exactly what the page
// stored, separators and letter case included.
std::string storedLogFile(int component) {
    const std::vector<std::uint8_t> bytes = readUserHiveValue(kComponentKeys[component], "LogFile");
    return std::string(bytes.begin(), bytes.end());
}

// A file that cannot be opened reads as an empty string.
std::string wholeFile(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

class DlgPreferenceDiagnosticTabTest : public PreferencesWindowTest {
protected:
    void openOnDiagnostic() {
        open();
        ASSERT_TRUE(chooseTab(PreferenceTabCtrl::kDiagnostic));
    }
    std::string levelShown() const { return window->tabs().diagnostic().text(Diagnostic::kLevelName); }

    const std::string temp = platform::Paths::privateTempFolder();
};

TEST_F(DlgPreferenceDiagnosticTabTest, WithoutValuesTheDefaultsAreWrittenTheFilesMadeAndTheSliderShowsEach) {
    openOnDiagnostic();
    const char* const files[] = {"debug.txt", "probexdebug.txt", "purgexdebug.txt"};
    // Opening the page is enough for this: OK has not been clicked when the paths are found in the
    // store and the files on disk.
    for (int component = 0; component < 3; ++component) {
        EXPECT_EQ(storedLogFile(component), std::string("%TEMP%/") + files[component]);
        EXPECT_TRUE(std::filesystem::is_regular_file(temp + "/" + files[component]));
    }
    EXPECT_EQ(diagnostic().items(Diagnostic::kComponent),
              (std::vector<std::string>{"Ambrel", "Probex", "Purgex"}));
    EXPECT_EQ(diagnostic().selection(Diagnostic::kComponent), 0);
    EXPECT_EQ(diagnostic().text(Diagnostic::kLogFile), "%TEMP%/debug.txt");
    // The slider runs against the stored level: position = 5 - level. Level 1 (Error) stands at 4,
    // level 5 (Trace) at 0.
    EXPECT_EQ(diagnostic().position(Diagnostic::kSlider), 4);
    EXPECT_EQ(levelShown(), "Error");
    EXPECT_EQ(diagnostic().text(Diagnostic::kDescription),
              "The VPN client that provides secure remote access over SSL.");
    ASSERT_TRUE(diagnostic().userSelects(Diagnostic::kComponent, 2));
    EXPECT_EQ(diagnostic().text(Diagnostic::kLogFile), "%TEMP%/purgexdebug.txt");
    // The components do not share a default level: the first entry starts at Error, this one at
    // Trace.
    EXPECT_EQ(diagnostic().position(Diagnostic::kSlider), 0);
    EXPECT_EQ(levelShown(), "Trace");
    EXPECT_EQ(diagnostic().text(Diagnostic::kLevelDescription),
              "Includes detailed log messages about the status of the application processes.");
}

// Beside the stored form, the path the variable stands for; a path without one is not repeated.
TEST_F(DlgPreferenceDiagnosticTabTest, TheLogFileShowsWithItsVariableExpandedBesideIt) {
    openOnDiagnostic();
    EXPECT_EQ(diagnostic().text(Diagnostic::kExpandedLogFile), temp + "/debug.txt");
    const std::string plain = temp + "/plain.txt";
    ASSERT_TRUE(diagnostic().userTypes(Diagnostic::kLogFile, plain));
    // Nothing was expanded in this path, so the field beside it is emptied rather than left with
    // the earlier expansion.
    EXPECT_EQ(diagnostic().text(Diagnostic::kExpandedLogFile), "");
    ASSERT_TRUE(diagnostic().userTypes(Diagnostic::kLogFile, "%TEMP%\\typed.txt"));
    // The expansion also turns the typed backslash into a slash.
    EXPECT_EQ(diagnostic().text(Diagnostic::kExpandedLogFile), temp + "/typed.txt");
    // The typed name belongs to no other component, so the change of entry is allowed; a shared
    // one would be refused.
    ASSERT_TRUE(diagnostic().userSelects(Diagnostic::kComponent, 1));
    EXPECT_EQ(diagnostic().text(Diagnostic::kExpandedLogFile), temp + "/probexdebug.txt");
}

TEST_F(DlgPreferenceDiagnosticTabTest, ALevelAboveTraceShowsAsTraceAndIsWrittenBackOnlyWhenSaved) {
    // Levels end at 5, so 9 is out of range. Two components get it so that one can be shown and
    // the other left alone.
    ASSERT_TRUE(writeUserHiveValue(kComponentKeys[1], "LogLevel", platform::REG_DWORD, dwordBytes(9)));
    ASSERT_TRUE(writeUserHiveValue(kComponentKeys[2], "LogLevel", platform::REG_DWORD, dwordBytes(9)));
    openOnDiagnostic();
    ASSERT_TRUE(diagnostic().userSelects(Diagnostic::kComponent, 1));
    EXPECT_EQ(diagnostic().position(Diagnostic::kSlider), 0);
    EXPECT_EQ(levelShown(), "Trace");
    // Showing the entry limits the level in the control; the store keeps 9 until OK.
    EXPECT_EQ(readUserHiveValue(kComponentKeys[1], "LogLevel"), dwordBytes(9));

    ASSERT_TRUE(window->userClicks(IDOK));
    EXPECT_FALSE(window->isVisible());
    // The position shown, 0, is written back as 5 - 0 = 5.
    EXPECT_EQ(readUserHiveValue(kComponentKeys[1], "LogLevel"), dwordBytes(5));
    EXPECT_EQ(readUserHiveValue(kComponentKeys[2], "LogLevel"), dwordBytes(9)) << "never shown, not written";
}

TEST_F(DlgPreferenceDiagnosticTabTest, AnUnusableOrSharedFileKeepsTheWindowOnTheDiagnosticTab) {
    struct Case {
        std::string typed;
        std::string message;
    };
    // An empty name, a file that cannot be made, and two spellings of the third component's file:
    // one differs in separator and letter case, the other is already expanded. Both must be
    // recognized as the same file.
    const Case cases[] = {
        {"", "Please specify one file"},
        {"/proc/no-such-folder/x.log", "No permission for file /proc/no-such-folder/x.log"},
        {"%TEMP%\\PurgexDebug.TXT", "The log file cannot be overlapped"},
        {temp + "/purgexdebug.txt", "The log file cannot be overlapped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case gets a new window, so the name typed in the case before is gone.
        window.reset();
        openOnDiagnostic();
        // Leaves the Diagnostic page, so that finding it current after OK proves the window went
        // back to it.
        ASSERT_TRUE(chooseTab(PreferenceTabCtrl::kGeneral));
        // Messages add up over the cases; exactly one more is expected for each.
        const size_t before = messages().size();
        ASSERT_TRUE(diagnostic().userTypes(Diagnostic::kLogFile, c.typed));
        ASSERT_TRUE(window->userClicks(IDOK));
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->tabs().currentPage(), PreferenceTabCtrl::kDiagnostic);
        ASSERT_EQ(messages().size(), before + 1);
        EXPECT_EQ(messages().back(), c.message);
        EXPECT_EQ(diagnostic().focus(), Diagnostic::kLogFile);
        EXPECT_EQ(storedLogFile(0), "%TEMP%/debug.txt");
    }
}

TEST_F(DlgPreferenceDiagnosticTabTest, ASharedFileRefusesTheChangeOfComponent) {
    openOnDiagnostic();
    // The name clashes with component 1 while the user moves to component 2, so the check must
    // cover the other components and not just the one chosen.
    ASSERT_TRUE(diagnostic().userTypes(Diagnostic::kLogFile, "%TEMP%\\probexdebug.txt"));
    ASSERT_TRUE(diagnostic().userSelects(Diagnostic::kComponent, 2));
    EXPECT_EQ(messages(), std::vector<std::string>{"The log file cannot be overlapped"});
    // The refusal puts the selection back on the entry being edited, and its record keeps the
    // earlier file.
    EXPECT_EQ(diagnostic().selection(Diagnostic::kComponent), 0);
    EXPECT_EQ(diagnostic().records()[0].logFile, "%TEMP%/debug.txt");
}

TEST_F(DlgPreferenceDiagnosticTabTest, TheProgramsLevelMaskAndFileMoveTheRunningLogger) {
    RecordedLogLines restoresTheLevel;
    // The logger is one instance for the whole process, so its mask is remembered here and put
    // back at the end.
    const unsigned maskBefore = Logger::getInstance()->getMask();
    ASSERT_TRUE(
        writeUserHiveValue(kComponentKeys[0], "LogFilterMask", platform::REG_DWORD, dwordBytes(0x30)));
    // Registered under the name "file", this sink is the one the page is expected to redirect when
    // OK takes a new path.
    auto* sink = new LogFile(temp + "/before.log", 1, false);
    sink->open();
    Logger::getInstance()->addModule("file", sink);

    openOnDiagnostic();
    EXPECT_EQ(Logger::getInstance()->getMask(), 0x30u) << "taken when the entry is shown";
    // Puts the earlier mask back, so that 0x30 taken from the store does not decide the rest of
    // the test.
    Logger::getInstance()->setMask(maskBefore);
    // Position 1 is level 5 - 1 = 4, which OK must give to the running logger as well as to the
    // store.
    ASSERT_TRUE(diagnostic().userSlides(Diagnostic::kSlider, 1));
    ASSERT_TRUE(diagnostic().userTypes(Diagnostic::kLogFile, "%TEMP%\\moved.log"));
    ASSERT_TRUE(window->userClicks(IDOK));
    EXPECT_EQ(Logger::getInstance()->getLevel(), 4u);
    LOG_DEBUG("a line after the move");
    // Takes the sink out of the shared logger before the files are read, so that later tests do
    // not write to it.
    Logger::getInstance()->addModule("file", nullptr);
    Logger::getInstance()->setMask(maskBefore);

    // Both files are checked: the line must be in the new one and must not have gone to the old
    // one too.
    EXPECT_NE(wholeFile(temp + "/moved.log").find("a line after the move"), std::string::npos);
    EXPECT_EQ(wholeFile(temp + "/before.log").find("a line after the move"), std::string::npos);
    // The store keeps the typed form with its variable and backslash; the expanded path serves the
    // logger.
    EXPECT_EQ(storedLogFile(0), "%TEMP%\\moved.log");
    EXPECT_EQ(readUserHiveValue(kComponentKeys[0], "LogLevel"), dwordBytes(4));
}

TEST_F(DlgPreferenceDiagnosticTabTest, TheSliderNamesItsLevelAtTheEndOfAMove) {
    openOnDiagnostic();
    ASSERT_TRUE(diagnostic().userDragsSlider(Diagnostic::kSlider, 1));
    EXPECT_EQ(levelShown(), "Error") << "a drag under way changes only the tool tip";
    EXPECT_EQ(diagnostic().toolTipText(Diagnostic::kSlider), "Debug");
    // A completed move updates the name, the description and the tool tip together, unlike the
    // drag above.
    ASSERT_TRUE(diagnostic().userSlides(Diagnostic::kSlider, 3));
    EXPECT_EQ(levelShown(), "Warning");
    EXPECT_EQ(diagnostic().text(Diagnostic::kLevelDescription),
              "Includes information about application errors that you can ignore.");
    EXPECT_EQ(diagnostic().toolTipText(Diagnostic::kSlider), "Warning");
    // The level reaches the record only when the entry is left or saved.
    EXPECT_EQ(diagnostic().records()[0].logLevel, 1);
    // Leaving the entry carries position 3 into its record as level 5 - 3 = 2.
    ASSERT_TRUE(diagnostic().userSelects(Diagnostic::kComponent, 1));
    EXPECT_EQ(diagnostic().records()[0].logLevel, 2);
}

TEST_F(DlgPreferenceDiagnosticTabTest, ReceivedValuesOfAnotherEntryStayOutOfTheControls) {
    openOnDiagnostic();
    DiagnosticLogMap received;
    // Meant for component 1 while component 0 is shown: level 2 and a file of its own.
    received[1] = DiagnosticLogSettings{1, 2, "%TEMP%\\received-probex.log", 0xFFFFFFFF, "", false};
    ASSERT_TRUE(diagnostic().applyDiagnostics(received, true));
    EXPECT_EQ(diagnostic().text(Diagnostic::kLogFile), "%TEMP%/debug.txt");
    // Received values are stored at once, before OK.
    EXPECT_EQ(storedLogFile(1), "%TEMP%\\received-probex.log");
    // OK saves the shown entry from the controls. Had the received file leaked into them,
    // components 0 and 1 would share it and the window would stay open.
    ASSERT_TRUE(window->userClicks(IDOK)) << "no overlap taken from the other entry";
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(storedLogFile(0), "%TEMP%/debug.txt");
    EXPECT_EQ(storedLogFile(1), "%TEMP%\\received-probex.log");
    EXPECT_EQ(readUserHiveValue(kComponentKeys[1], "LogLevel"), dwordBytes(2));
}

TEST_F(DlgPreferenceDiagnosticTabTest, ViewTellsAboutAMissingFileAndShowsALogWhenNothingOpensIt) {
    // With an empty folder as the whole PATH no viewer can be found by name, which forces the page
    // to show the text itself.
    const std::string noPrograms = desktop.home + "/empty-path";
    std::filesystem::create_directories(noPrograms);
    ScopedVariable path("PATH", noPrograms.c_str());
    openOnDiagnostic();
    // Written after the page has made the file, replacing its content. The temporary stream closes
    // at the end of the statement, so the line is on disk before View reads it.
    std::ofstream(temp + "/debug.txt") << "a logged line\n";
    ASSERT_TRUE(diagnostic().userClicks(Diagnostic::kView));
    ASSERT_EQ(backend.textsShown().size(), 1u);
    EXPECT_EQ(backend.textsShown()[0].text, "a logged line\n");
    EXPECT_TRUE(messages().empty());

    ASSERT_TRUE(diagnostic().userTypes(Diagnostic::kLogFile, "%TEMP%\\gone.log"));
    ASSERT_TRUE(diagnostic().userClicks(Diagnostic::kView));
    EXPECT_EQ(messages(), std::vector<std::string>{"File doesn't exist"});
    // Still one: the missing file brought a message and no second text.
    EXPECT_EQ(backend.textsShown().size(), 1u);
    ASSERT_TRUE(diagnostic().userTypes(Diagnostic::kLogFile, ""));
    EXPECT_FALSE(diagnostic().enabled(Diagnostic::kView));
}

TEST_F(DlgPreferenceDiagnosticTabTest, ExportAsksWhereAndReportsWhatItWrote) {
    // The working folder belongs to the whole process, so it is put back before the results are
    // compared.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::create_directories(desktop.home + "/current");
    std::filesystem::current_path(desktop.home + "/current");
    std::optional<std::string> answer;
    // The answer is captured by reference: each assignment below decides the next export, and no
    // value means the user cancelled.
    backend.answerSaveFiles([&answer](const SaveFileRequest&) { return answer; });
    openOnDiagnostic();
    // Only the version report is left to collect.
    for (const char* log : {"debug.txt", "probexdebug.txt", "purgexdebug.txt"})
        std::filesystem::remove(temp + "/" + log);

    ASSERT_TRUE(diagnostic().userClicks(Diagnostic::kExport)); // cancelled
    ASSERT_EQ(backend.saveFilesAsked().size(), 1u);
    const SaveFileRequest asked = backend.saveFilesAsked()[0];
    EXPECT_EQ(asked.title, "Save Debug Snapshot As");
    EXPECT_EQ(asked.fileName, "AmbrelExport.zip");
    EXPECT_EQ(asked.filter, "Zip Archive (*.zip)|*.zip||");
    EXPECT_EQ(asked.flags, 0x80006u);
    EXPECT_TRUE(messages().empty());

    answer = desktop.home + "/snapshot.zip";
    ASSERT_TRUE(diagnostic().userClicks(Diagnostic::kExport));
    // The folder does not exist, so the archive cannot be created although there is a report to
    // put in it.
    answer = desktop.home + "/no-such-folder/snapshot.zip";
    ASSERT_TRUE(diagnostic().userClicks(Diagnostic::kExport));
    // A temporary folder others can reach is not used: not even the report is written.
    std::filesystem::permissions(temp, std::filesystem::perms::all);
    answer = desktop.home + "/empty.zip";
    ASSERT_TRUE(diagnostic().userClicks(Diagnostic::kExport));
    // Gives the folder back to its owner alone, ending the condition set for the last export.
    std::filesystem::permissions(temp, std::filesystem::perms::owner_all);
    std::filesystem::current_path(previous);
    // Four clicks give three messages, as the cancelled one is silent. With the logs removed, the
    // single exported file is the version report.
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"Successfully exported 1 files to snapshot.zip",
                                        "Could not export diagnostic archive", "No Files were exported"}));
    EXPECT_FALSE(std::filesystem::exists(desktop.home + "/empty.zip"));
    EXPECT_EQ(backend.messageBoxes()[0].request.flags & MB_ICONMASK, MB_ICONINFORMATION);
    EXPECT_TRUE(std::filesystem::is_regular_file(desktop.home + "/snapshot.zip"));
}

} // namespace
