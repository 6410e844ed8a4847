// test-label: unit
#include "platform/ui/controls/SaveFileDialog.h"
#include "UiHarness.h"
#include "platform/ui/headless/AnswersFile.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace uitest;

// Runs the Save-As call getSaveFileName against a headless back end and compares the path it
// returns. A request reaches the back end, which is answered by a callback, by a parsed answers
// script or not at all, and the answer comes back as a completed path or as nullopt for a cancel.
// The back end also keeps the requests it was asked, so a test can tell a cancelled dialog from
// one that never opened. The last tests need no window system: they check the request's extension
// and filter handling and the script parser directly.
class SaveFileDialogTest : public testing::Test {
protected:
    // A script that does not parse is reported with the parser's message, but the dialog is still
    // asked, with whatever answers the back end held before. A later script takes over from an
    // earlier one, so a test may call this several times.
    std::optional<std::string> runScript(const std::string& script) {
        std::string error;
        std::optional<AnswersFile> answers = AnswersFile::parse(script, error);
        EXPECT_TRUE(answers) << error;
        if (answers)
            ui.backend.useAnswers(std::move(*answers));
        return getSaveFileName(ui.system, snapshotRequest());
    }

    Harness ui;
};

TEST_F(SaveFileDialogTest, WithoutAnAnswerTheDialogIsCancelled) {
    EXPECT_EQ(getSaveFileName(ui.system, snapshotRequest()), std::nullopt);
    // Fatal on purpose: the lines below index element 0.
    ASSERT_EQ(ui.backend.saveFilesAsked().size(), 1u);
    EXPECT_EQ(ui.backend.saveFilesAsked()[0].title, "Save Debug Snapshot As");
    EXPECT_EQ(ui.backend.saveFilesAsked()[0].fileName, "AmbrelExport.zip");
}

TEST_F(SaveFileDialogTest, AWorkersDialogIsAnsweredOnTheGuiThreadAndGetsTheDefaultExtension) {
    std::thread::id answeredOn;
    // The callback runs on the thread that pumps the window system, so the id it stores tells
    // where the dialog was answered.
    ui.backend.answerSaveFiles([&](const SaveFileRequest& request) -> std::optional<std::string> {
        answeredOn = std::this_thread::get_id();
        // Masking first lets the request carry other flags too; what counts is that the overwrite
        // prompt is among them.
        EXPECT_EQ(request.flags & OFN_OVERWRITEPROMPT, OFN_OVERWRITEPROMPT);
        return std::string("/home/user/snapshot");
    });
    std::optional<std::string> chosen;
    // The worker blocks in getSaveFileName while this thread runs the loop. runBeside joins the
    // worker before it returns, so chosen can be read without a lock.
    ui.runBeside([&] { chosen = getSaveFileName(ui.system, snapshotRequest()); });
    EXPECT_EQ(chosen, "/home/user/snapshot.zip");
    EXPECT_EQ(answeredOn, std::this_thread::get_id());
}

TEST_F(SaveFileDialogTest, AnEmptyAnswerIsACancel) {
    // An optional holding "" is not the same as nullopt. It must still end as a cancel, not be
    // completed to a path that is just ".zip".
    ui.backend.answerSaveFiles([](const SaveFileRequest&) { return std::optional<std::string>(""); });
    EXPECT_EQ(getSaveFileName(ui.system, snapshotRequest()), std::nullopt);
}

TEST_F(SaveFileDialogTest, InClosingModeNothingIsAsked) {
    ui.backend.answerSaveFiles([](const SaveFileRequest&) -> std::optional<std::string> {
        ADD_FAILURE() << "a dialog opened in closing mode";
        return std::string("/tmp/x.zip");
    });
    // Closing mode comes before the request, so the callback must not run and the request must not
    // even be recorded.
    ui.system.enterClosingMode();
    EXPECT_EQ(getSaveFileName(ui.system, snapshotRequest()), std::nullopt);
    EXPECT_TRUE(ui.backend.saveFilesAsked().empty());
}

TEST_F(SaveFileDialogTest, TheAnswersFileGivesThePathForItsTitle) {
    // The path runs to the end of its line, space included, and the request's default extension is
    // added after it.
    EXPECT_EQ(runScript("savefile \"Save Debug Snapshot As\"\n  path /tmp/my snapshot\n"),
              "/tmp/my snapshot.zip");
}

TEST_F(SaveFileDialogTest, TheAnswersFileCancelsOtherTitlesAndSectionsWithoutPath) {
    // Three cases: a title that does not match, a match on any title through * but without a path,
    // and the same match with a path. The first two cancel.
    EXPECT_EQ(runScript("savefile \"Other\"\n  path /tmp/x.zip\n"), std::nullopt);
    EXPECT_EQ(runScript("savefile *\n"), std::nullopt);
    EXPECT_EQ(runScript("savefile *\n path /tmp/any.zip\n"), "/tmp/any.zip");
}

TEST(SaveFileRequest, ANameWithoutExtensionGetsTheDefault) {
    // The default extension works with or without its dot. An extension counts in the last path
    // component alone: "/tmp/dir.d/a" has a dot in its directory and still becomes
    // "/tmp/dir.d/a.zip". An extension already there stays, even a different one, and a path
    // ending in a slash has no name to complete.
    const struct {
        const char* extension;
        const char* chosen;
        const char* completed;
    } table[] = {
        {".zip", "/tmp/a", "/tmp/a.zip"},
        {"zip", "/tmp/a", "/tmp/a.zip"},
        {".zip", "/tmp/a.zip", "/tmp/a.zip"},
        {".zip", "/tmp/a.tar", "/tmp/a.tar"},
        {".zip", "/tmp/dir.d/a", "/tmp/dir.d/a.zip"},
        {"", "/tmp/a", "/tmp/a"},
        {".zip", "/tmp/", "/tmp/"},
    };
    for (const auto& row : table) {
        SaveFileRequest request;
        request.defaultExtension = row.extension;
        EXPECT_EQ(request.completed(row.chosen), row.completed) << row.extension << " " << row.chosen;
    }
}

TEST(SaveFileRequest, TheFilterGivesDescriptionsAndPatterns) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Descriptions and patterns alternate between bars, and the closing "||" may be missing.
    // Several patterns in one entry stay one string, as in "*.zip;*.jar". A description without a
    // pattern gives no pair.
    const struct {
        const char* filter;
        Pairs pairs;
    } table[] = {
        {"Zip Archive (*.zip)|*.zip||", {{"Zip Archive (*.zip)", "*.zip"}}},
        {"Archives|*.zip;*.jar|All Files (*.*)|*.*||",
         {{"Archives", "*.zip;*.jar"}, {"All Files (*.*)", "*.*"}}},
        {"Zip|*.zip", {{"Zip", "*.zip"}}},
        {"Lonely", {}},
        {"", {}},
    };
    for (const auto& row : table) {
        SaveFileRequest request;
        request.filter = row.filter;
        EXPECT_EQ(request.filters(), row.pairs) << row.filter;
    }
}

// A path keyword without a value is an error, while a section with no path line at all parses and
// means cancel, as the test with other titles shows.
TEST(SaveFileAnswers, MalformedSectionsAreRefused) {
    const char* const table[] = {
        "savefile \"Save\"\n  path\n",               // no path
        "savefile \"Save\"\n  path /a\n  path /b\n", // two paths
        "savefile \"Save\"\n  answer 1\n",           // not a path
        "dialog 203\n  path /a\n",                   // a path outside a Save-As section
        "savefile Save\n",                           // title without quotes
    };
    for (const char* text : table) {
        std::string error;
        EXPECT_FALSE(AnswersFile::parse(text, error)) << text;
    }
}

} // namespace
