// test-label: unit
#include "platform/ui/headless/AnswersFile.h"
#include "UiHarness.h"
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "fixtures/process/ScopedVariable.h"
#include "platform/ui/BackendChoice.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PopupMenu.h"
#include "platform/ui/UiLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace uitest;

// One script for the parsing, loading and playing tests. It holds both ways to name a dialog
// (number and quoted title), a value whose trailing blank counts, a blank line ending in a
// carriage return, and an exact message box title ahead of the * that takes the rest.
const char* const kScript = "# unattended login\n"
                            "dialog 203\n"
                            "  select 204 1\n"
                            "  set 201 alice\n"
                            "  set 202 pass with blanks \n"
                            "  check 212\n"
                            "  click 1\n"
                            "\r\n"
                            "dialog \"Ambrel Message\"\n"
                            "  close\n"
                            "messagebox \"Ambrel\"\n"
                            "  answer 6\n"
                            "messagebox *\n"
                            "  answer 1\n"
                            "menu\n"
                            "  answer 57665\n";

class AnswersFileTest : public testing::Test {
protected:
    // Writes the text under the test's root and returns the path. The mode is set by chmod after
    // writing, so the umask has no say in it and a file meant to be read-only can still be filled.
    std::string write(const std::string& name, const std::string& text, mode_t mode) {
        const std::string path = root.path() + "/" + name;
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
        return path;
    }

    ScopedAmbrelRoot root;
};

TEST_F(AnswersFileTest, TheFormatReadsSectionsAndSteps) {
    std::string error;
    std::optional<AnswersFile> answers = AnswersFile::parse(kScript, error);
    ASSERT_TRUE(answers) << error;
    ASSERT_EQ(answers->sections().size(), 5u);
    // The number alone finds this section, whatever the title. The section named by title works
    // the other way round: dialog 202 is found with the title \"Ambrel Message\" and not with
    // another.
    const AnswersFile::Section* login = answers->findDialog(203, "anything");
    ASSERT_NE(login, nullptr);
    // Select, set, set, check and click, in the order written; steps[4] is therefore the click on
    // control 1.
    ASSERT_EQ(login->steps.size(), 5u);
    EXPECT_EQ(login->steps[0].action, AnswersFile::Step::Action::Select);
    EXPECT_EQ(login->steps[0].index, 1);
    EXPECT_EQ(login->steps[2].text, "pass with blanks ");
    EXPECT_EQ(login->steps[4].control, 1);
    EXPECT_NE(answers->findDialog(202, "Ambrel Message"), nullptr);
    EXPECT_EQ(answers->findDialog(202, "Other"), nullptr);
    // The exact title wins over the * section and gives 6; \"Else\" has no section of its own and
    // falls through to the * section's 1.
    EXPECT_EQ(answers->findMessageBox("Ambrel")->answer, 6);
    EXPECT_EQ(answers->findMessageBox("Else")->answer, 1);
    EXPECT_EQ(answers->findMenu()->answer, 57665);
}

TEST_F(AnswersFileTest, MalformedLinesAreRefusedByNumberOnly) {
    const struct {
        const char* text;
        const char* error;
    } table[] = {
        {"set 201 alice\n", "malformed line 1"},               // no section
        {"dialog 203\nclick one\n", "malformed line 2"},       // no number
        {"dialog 203\n\nfrobnicate 1\n", "malformed line 3"},  // unknown step
        {"dialog Ambrel\n", "malformed line 1"},               // title without quotes
        {"dialog -5\n", "malformed line 1"},                   // no template has a negative number
        {"menu\n  click 1\n", "malformed line 2"},             // step outside a dialog
        {"dialog 203\n  answer 1\n", "malformed line 2"},      // answer inside a dialog
        {"dialog 203\n  select 204\n", "malformed line 2"},    // no index
        {"dialog 203\n  click 1 secret\n", "malformed line 2"} // trailing words
    };
    for (const auto& row : table) {
        std::string error;
        EXPECT_FALSE(AnswersFile::parse(row.text, error)) << row.text;
        EXPECT_EQ(error, row.error) << row.text;
    }
}

TEST_F(AnswersFileTest, OnlyTheUsersOwnPrivateRegularFileIsRead) {
    std::string error;
    const std::string own = write("answers", kScript, 0600);
    EXPECT_TRUE(AnswersFile::load(own, error)) << error;
    // The mode need not be exactly 0600; what is refused below is access for group or others, and
    // 0640 shows that the group's read bit is enough.
    EXPECT_TRUE(AnswersFile::load(write("owner-read", kScript, 0400), error)) << error;

    // The file carries a password so that the check below can show the refusal does not repeat it.
    EXPECT_FALSE(AnswersFile::load(write("shared", "dialog 203\n set 202 hunter2\n", 0644), error));
    EXPECT_NE(error.find("mode 0600"), std::string::npos) << error;
    EXPECT_EQ(error.find("hunter2"), std::string::npos);
    EXPECT_FALSE(AnswersFile::load(write("group", kScript, 0640), error));

    const std::string link = root.path() + "/link";
    // The link leads to the file that loaded above, so the refusal is for the link itself and not
    // for its target.
    std::filesystem::create_symlink(own, link);
    EXPECT_FALSE(AnswersFile::load(link, error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;

    EXPECT_FALSE(AnswersFile::load(root.path(), error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_FALSE(AnswersFile::load(root.path() + "/missing", error));
    // The mode is fine here, so load gets as far as parsing and passes on the parser's error with
    // its line number.
    EXPECT_FALSE(AnswersFile::load(write("bad", "dialog 203\n set x\n", 0600), error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
}

// Plays the script against real dialogs, message boxes and a menu. Each prompt looks up its own
// section, and what the user would have entered is read back from the form's fields and the return
// values.
TEST_F(AnswersFileTest, AFileOfAnswersPlaysTheUser) {
    Harness ui;
    std::string error;
    std::optional<AnswersFile> answers = AnswersFile::parse(kScript, error);
    ASSERT_TRUE(answers) << error;
    ui.backend.useAnswers(std::move(*answers));

    FormDialog login(ui.system);
    int result = 0;
    // The section for 203 selects index 1, sets two texts, ticks the box and clicks control 1,
    // which is IDOK; the fields below show that the steps took effect before the dialog ended.
    ui.runBeside([&] { result = login.DoModal(); });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(login.user, "alice");
    EXPECT_EQ(login.password, "pass with blanks ");
    EXPECT_EQ(login.method, 1);
    EXPECT_TRUE(login.remember);

    Dialog message(ui.system, DialogTemplate{202, "Ambrel Message", 258, 97, false, {}});
    // This dialog has no section by number; its title finds the one whose only step is close, and
    // closing yields IDCANCEL.
    EXPECT_EQ(message.DoModal(), IDCANCEL);
    EXPECT_EQ(ui.backend.dialogsOpened(), (std::vector<int>{203, 202}));
    // The answers are the button numbers themselves: 6 is IDYES for the title \"Ambrel\", and
    // \"Other\" gets 1, IDOK, from the * section.
    EXPECT_EQ(messageBox(ui.system, 0, "Restart?", "Ambrel", MB_YESNO), IDYES);
    EXPECT_EQ(messageBox(ui.system, 0, "Done", "Other", MB_OK), IDOK);
    PopupMenu menu;
    menu.append(57665, "Exit");
    EXPECT_EQ(menu.track(ui.system, 0), 57665u);
}

TEST_F(AnswersFileTest, TheBackEndIsChosenByTheEnvironment) {
    const struct {
        const char* forced;
        const char* display;
        const char* wayland;
        BackendKind kind;
    } table[] = {
        {nullptr, nullptr, nullptr, BackendKind::Headless},
        {nullptr, ":0", nullptr, BackendKind::Qt},
        {nullptr, "", "wayland-0", BackendKind::Qt},
        {"headless", ":0", nullptr, BackendKind::Headless},
        {"qt", nullptr, nullptr, BackendKind::Qt},
        {"gtk", nullptr, nullptr, BackendKind::Headless},
        {"", "", "", BackendKind::Headless},
    };
    // A forced name decides before any display is looked at: headless wins over \":0\", and qt is
    // chosen even with no display. Without one, a non-empty X or Wayland display selects Qt. Empty
    // strings count as unset, as the last row shows.
    for (const auto& row : table)
        EXPECT_EQ(chooseBackendKind(row.forced, row.display, row.wayland), row.kind)
            << (row.forced ? row.forced : "-") << " " << (row.display ? row.display : "-");
}

TEST_F(AnswersFileTest, WithoutQtOrDisplayTheProgramRunsHeadlessOnItsAnswers) {
    const std::string path = write("answers", "menu\n answer 40011\n", 0600);
    ScopedVariable ui("AMBREL_UI", "qt");
    ScopedVariable answersPath("AMBREL_UI_ANSWERS", path.c_str());
    bool asked = false;
    // The function stands for opening the Qt back-end. It is called because AMBREL_UI asks for qt,
    // and its null result makes makeBackend fall back to headless instead of returning null.
    std::unique_ptr<Backend> backend = makeBackend([&] {
        asked = true;
        return std::unique_ptr<Backend>(); // no display could be opened
    });
    EXPECT_TRUE(asked);
    ASSERT_NE(backend, nullptr);
    EXPECT_STREQ(backend->name(), "headless");
    WindowSystem system(*backend);
    PopupMenu menu;
    menu.append(40011, "Connect");
    // The fallback still reads AMBREL_UI_ANSWERS: the menu returns the file's 40011 rather than
    // the 0 of a cancelled one.
    EXPECT_EQ(menu.track(system, 0), 40011u);
}

// What the back-end told its notices stream.
std::string told(std::FILE* notices) {
    std::string text;
    // The back-end's writes leave the position at the end, so without the rewind nothing would be
    // read; C also requires such a repositioning between writing and reading one stream.
    std::rewind(notices);
    for (int c = std::fgetc(notices); c != EOF; c = std::fgetc(notices))
        text.push_back(static_cast<char>(c));
    return text;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Searching on from at + 1 counts overlapping matches too: \"aa\" occurs twice in \"aaa\".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(AnswersFileTest, AnAnswersFileOpenToOthersIsNotUsedAndTheUserIsToldWhy) {
    const std::string path = write("answers", "menu\n answer 40011\n", 0644);
    ScopedVariable ui("AMBREL_UI", "headless");
    ScopedVariable answersPath("AMBREL_UI_ANSWERS", path.c_str());
    std::vector<std::string> logged;
    // The sink holds a reference to the local vector, so it has to be taken out before the vector
    // goes. Removing it right after makeBackend also limits the count below to what was logged
    // while the back-end was made.
    setUiLogSink([&](int, const std::string& text) { logged.push_back(text); });
    std::FILE* notices = std::tmpfile();
    ASSERT_NE(notices, nullptr);
    std::unique_ptr<Backend> backend = makeBackend(nullptr, notices);
    setUiLogSink(nullptr);
    WindowSystem system(*backend);
    PopupMenu menu;
    menu.append(40011, "Connect");
    // 0 means the menu was cancelled: the file's 40011 was not used although the menu offers that
    // item. The reason must then appear both in the log and on the notices stream.
    EXPECT_EQ(menu.track(system, 0), 0u);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("mode 0600"), std::string::npos);
    const std::string text = told(notices);
    std::fclose(notices);
    EXPECT_NE(text.find("AMBREL_UI_ANSWERS=" + path + " is not used:"), std::string::npos) << text;
    EXPECT_NE(text.find("mode 0600"), std::string::npos) << text;
}

TEST_F(AnswersFileTest, WithoutAnswersEachCancelledPromptSaysItsTextAndAnAnsweredRunSaysNothing) {
    ScopedVariable ui("AMBREL_UI", "headless");
    // The first pass has no answers file. The second has one that covers message boxes alone, so
    // its dialogs find no section, yet the notices must stay empty there as well.
    for (const bool scripted : {false, true}) {
        const std::string path = write("answers", "messagebox *\n answer 1\n", 0600);
        ScopedVariable answersPath("AMBREL_UI_ANSWERS", scripted ? path.c_str() : nullptr);
        std::FILE* notices = std::tmpfile();
        ASSERT_NE(notices, nullptr);
        std::unique_ptr<Backend> backend = makeBackend(nullptr, notices);
        WindowSystem system(*backend);
        // A window that only shows progress asks nothing and stays until its owner closes it (here
        // a pass after the answers' turn); an alert's message is its read-only edit.
        Dialog progress(system, DialogTemplate{231,
                                               "Loading",
                                               220,
                                               60,
                                               false,
                                               {{ControlKind::ProgressBar, 1029, "", {15, 16, 190, 12}, 0}}});
        // The outer task only posts the inner one, so the dialog is ended one round later. With
        // answers in use it has been cancelled by then and gives IDCANCEL; without them it lives
        // until this endDialog and gives IDOK.
        system.postTask([&] { system.postTask([&] { progress.endDialog(IDOK); }); });
        EXPECT_EQ(progress.DoModal(), scripted ? IDCANCEL : IDOK);
        Dialog alert(system, DialogTemplate{202,
                                            "Ambrel Message",
                                            258,
                                            97,
                                            false,
                                            {{ControlKind::Edit,
                                              205,
                                              "The host refused\nthe connection",
                                              {37, 7, 215, 50},
                                              style::kMultiLine | style::kReadOnly},
                                             {ControlKind::Button, IDOK, "OK", {104, 76, 50, 14}, 0}}});
        alert.DoModal();
        const int first = messageBox(system, 0, "Load it?", "Ambrel", MB_OKCANCEL);
        // Texts from outside act on no terminal: a window title, a colour, a C1 command introducer.
        const int second = messageBox(system, 0,
                                      "Really?\x1b]0;owned\x07 \x1b[31mred\xc2\x9b"
                                      "2J",
                                      "Ambrel\x1b[2J Message", MB_OKCANCEL);
        FormDialog form(system);
        const int dialog = form.DoModal();
        // Read before fclose, because a tmpfile is deleted once it is closed.
        const std::string text = told(notices);
        std::fclose(notices);
        if (scripted) {
            EXPECT_EQ(first, IDOK);
            EXPECT_EQ(text, "");
            continue;
        }
        EXPECT_EQ(first, IDCANCEL);
        EXPECT_EQ(second, IDCANCEL);
        EXPECT_EQ(dialog, IDCANCEL);
        // The general notice comes once, however many prompts are cancelled after it; each prompt
        // then adds its own line.
        EXPECT_EQ(occurrences(text, "prompts are cancelled"), 1u) << text;
        EXPECT_EQ(occurrences(text, "Loading"), 0u) << text;
        // A line break in a message becomes a blank, which keeps each notice on one line. Control
        // bytes are written out as text: ESC as \\x1B, BEL as \\x07, and the two UTF-8 bytes of
        // the C1 character as \\xC2\\x9B.
        for (const char* said :
             {"Cancelled \"Ambrel Message\": The host refused the connection\n",
              "Cancelled \"Ambrel\": Load it?\n",
              "Cancelled \"Ambrel\\x1B[2J Message\": Really?\\x1B]0;owned\\x07 \\x1B[31mred\\xC2\\x9B2J\n"})
            EXPECT_EQ(occurrences(text, said), 1u) << said << "\n" << text;
    }
}

} // namespace
