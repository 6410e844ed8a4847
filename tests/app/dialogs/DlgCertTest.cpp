// test-label: unit
#include "app/dialogs/cert/DlgCert.h"

#include "app/support/HeadlessUi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace platform::ui;

// Runs the certificate dialog on three fixed names and checks the list it shows and the name it
// hands back. The names go in as UTF-16, appear in the dialog as UTF-8, and the chosen one comes
// back as UTF-16. A scripted answer plays the user, and the caller reads the choice after DoModal
// has returned. The picks are also made from a second thread, and the last test asks while the
// program is closing. Without an OK the chosen name is empty.
const std::vector<std::u16string> kNames = {u"Alice Work", u"Zo\u00eb Personal", u"Smart card"};

class DlgCertTest : public testing::Test {
protected:
    HeadlessUi ui;
};

TEST_F(DlgCertTest, ShowsTheNamesInTheirOrderWithTheFirstSelected) {
    std::vector<std::string> items;
    // Starts at a value that is neither a list position nor the usual -1 for no selection, so a
    // script that did not run cannot pass.
    int selected = -2;
    std::string title;
    std::vector<std::string> texts;
    ui.backend.answerDialogs([&](Dialog& dialog) {
        title = dialog.title();
        items = dialog.items(DlgCert::kCertificateList);
        selected = dialog.selection(DlgCert::kCertificateList);
        // Gathers the text of all controls, so the labels can be looked up by their wording,
        // without control ids. Icons have no text of interest and are entered by their number.
        for (const ControlState& control : dialog.controls())
            texts.push_back(control.kind == ControlKind::Icon ? "icon " + std::to_string(control.iconId)
                                                              : control.text);
        dialog.userClicks(IDCANCEL);
        return HeadlessBackend::Answer::Done;
    });
    DlgCert dialog(ui.system, kNames);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(ui.backend.dialogsOpened(), std::vector<int>{233});
    EXPECT_EQ(title, "Ambrel Authentication");
    EXPECT_EQ(items, (std::vector<std::string>{"Alice Work", "Zo\xC3\xAB Personal", "Smart card"}));
    EXPECT_EQ(selected, 0);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Certificate: "), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "The requested resource requires a certificate."),
              texts.end());
    EXPECT_EQ(dialog.getChosenName(), u"") << "nothing is chosen on Cancel";
}

// One user session with its expected outcome. The name also becomes part of the test's name, so it
// has to be unique and made of letters and digits.
struct PickCase {
    const char* name;
    int select;  // -1: leave the first selected
    int clicked; // the button pressed
    int result;
    std::u16string chosen;
};

class DlgCertPicks : public DlgCertTest, public testing::WithParamInterface<PickCase> {};

// The connection's thread asks while the GUI thread runs its loop, as in the program.
TEST_P(DlgCertPicks, TheConnectionsThreadGetsTheUsersChoice) {
    const PickCase& pick = GetParam();
    ui.backend.answerDialogs([&](Dialog& dialog) {
        // A select of -1 skips the pick, which tests that OK alone takes the entry selected at the
        // start.
        if (pick.select >= 0) {
            EXPECT_TRUE(dialog.userSelects(DlgCert::kCertificateList, pick.select));
        }
        dialog.userClicks(pick.clicked);
        return HeadlessBackend::Answer::Done;
    });
    int result = 0;
    std::u16string chosen;
    // The dialog is created, run and asked for its choice on the same second thread. Result and
    // chosen are written there through references, so they are read here only after runBeside has
    // returned.
    ui.runBeside([&] {
        DlgCert dialog(ui.system, kNames);
        result = dialog.DoModal();
        chosen = dialog.getChosenName();
    });
    EXPECT_EQ(result, pick.result);
    EXPECT_EQ(chosen, pick.chosen);
}

// The cancelled case picks entry 1 first and still expects an empty name: a selection counts only
// together with OK.
INSTANTIATE_TEST_SUITE_P(Answers, DlgCertPicks,
                         testing::Values(PickCase{"second", 1, IDOK, IDOK, u"Zo\u00eb Personal"},
                                         PickCase{"first", -1, IDOK, IDOK, u"Alice Work"},
                                         PickCase{"last", 2, IDOK, IDOK, u"Smart card"},
                                         PickCase{"cancelled", 1, IDCANCEL, IDCANCEL, u""}),
                         [](const testing::TestParamInfo<PickCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DlgCertTest, ClosingTheProgramAnswersCancel) {
    // Closing mode is entered before the dialog is built and no answer is scripted, so DoModal has
    // to return Cancel by itself and not wait for a user.
    ui.system.enterClosingMode();
    DlgCert dialog(ui.system, kNames);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.getChosenName(), u"");
}

} // namespace
