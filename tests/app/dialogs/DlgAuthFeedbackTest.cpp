// test-label: unit
#include "app/dialogs/login/DlgAuthFeedback.h"

#include "app/dialogs/login/FeedbackText.h"
#include "app/support/HeadlessDialogs.h"

#include <gtest/gtest.h>

using namespace platform::ui;

namespace {

// Checks how a scan message is split into a title and details, first on the text class alone and
// then in the dialog that displays it. The separator text is passed in, which lets the first test
// fix the exact output with its own copy. The dialog tests share a helper that sets the texts,
// runs the dialog with one scripted click and returns what was visible. Their checks cover the
// heading used when there is no title, and the OK button, whose label and width depend on the next
// step.
constexpr char kRule[] = "------ details ------";

TEST(FeedbackTextTest, SplitsTheMessageIntoTitleAndDetails) {
    struct Case {
        const char* message;
        const char* m1;
        const char* title;
        const char* details;
    };
    // The text before the first break becomes the title and gets a full stop unless it has one:
    // "Firewall is off" gains it, "Update needed." does not. Breaks around the parts are dropped.
    // The separator appears only when text follows the title, so "Title only\r\n" leaves just m1
    // as details. A message that starts with a break has an empty title, and its text goes below
    // the separator.
    const Case cases[] = {
        {"Firewall is off</br>Turn it on", "Scan failed", "Firewall is off.",
         "Scan failed\r\n\r\n------ details ------\r\n\r\nTurn it on"},
        {"Update needed.<br/>Install it", "m", "Update needed.",
         "m\r\n\r\n------ details ------\r\n\r\nInstall it"},
        {"\r\n\r\nLead\r\n</br>\r\nrest", "", "Lead.", "\r\n\r\n------ details ------\r\n\r\nrest"},
        {"<br>one line", "m1", "", "m1\r\n\r\n------ details ------\r\n\r\none line"},
        {"", "</br>\r\nonly m1<br>", "", "only m1"},
        {"Title only\r\n", "m1", "Title only.", "m1"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.message);
        const FeedbackText text(test.message, test.m1, kRule);
        EXPECT_EQ(text.title(), test.title);
        EXPECT_EQ(text.details(), test.details);
    }
}

struct FeedbackOutcome {
    int result = 0;
    std::string title;
    bool bold = false;
    std::string details;
    std::string okText;
    Rect okRect;
    Rect okTemplateRect;
    int textWidth = 0;
};

// An empty next string stands for no further step. The click is the button that ends the dialog,
// so its id is also the expected result.
FeedbackOutcome runFeedback(const std::string& message, const std::string& m1, const std::string& next,
                            int click) {
    HeadlessDialogs gui;
    FeedbackOutcome outcome;
    gui.answer([&](Dialog& dialog) {
        outcome.title = dialog.text(DlgAuthFeedback::kTitle);
        outcome.bold = dialog.control(DlgAuthFeedback::kTitle)->has(style::kBold);
        outcome.details = dialog.text(DlgAuthFeedback::kDetails);
        outcome.okText = dialog.text(IDOK);
        outcome.okRect = dialog.rect(IDOK);
        // Measured in the open dialog with the label it really shows, so the width check follows
        // the text and needs no fixed number.
        outcome.textWidth = dialog.measureText(outcome.okText, 0).width;
        dialog.userClicks(click);
    });
    DlgAuthFeedback dialog(gui.system);
    // Must be read before setTexts and DoModal: it is the reference that later shows whether the
    // button was widened or moved.
    outcome.okTemplateRect = dialog.rect(IDOK);
    dialog.setTexts(message, m1, next);
    outcome.result = dialog.DoModal();
    return outcome;
}

TEST(DlgAuthFeedbackTest, ShowsTheFirstLineAsBoldTitleAndTheRestBelowM1) {
    const FeedbackOutcome outcome = runFeedback("Antivirus missing</br>Install one", "Scan failed", "", IDOK);
    EXPECT_EQ(outcome.result, IDOK);
    EXPECT_EQ(outcome.title, "Antivirus missing.");
    EXPECT_TRUE(outcome.bold);
    EXPECT_EQ(outcome.details, "Scan failed\r\n\r\n------ details ------\r\n\r\nInstall one");
    EXPECT_EQ(outcome.okText, "Try again");
    // Without a next step the button keeps its template rectangle exactly.
    EXPECT_EQ(outcome.okRect, outcome.okTemplateRect);
}

TEST(DlgAuthFeedbackTest, AMessageWithoutLinesKeepsTheHeading) {
    // There is no break in this message, so no title can be split off. The template heading stays
    // and the whole message moves into the details, below an empty m1.
    const FeedbackOutcome outcome = runFeedback("all of it", "", "", IDCANCEL);
    EXPECT_EQ(outcome.result, IDCANCEL);
    EXPECT_EQ(outcome.title, "Probex scan result");
    EXPECT_EQ(outcome.details, "\r\n\r\n------ details ------\r\n\r\nall of it");
}

TEST(DlgAuthFeedbackTest, ANextStepMakesTheButtonContinueWideEnoughForItsText) {
    const FeedbackOutcome outcome = runFeedback("a</br>b", "m1", "step2", IDOK);
    EXPECT_EQ(outcome.result, IDOK);
    EXPECT_EQ(outcome.okText, "Continue");
    // The label needs some space around it, so a button exactly as wide as the text would fail.
    EXPECT_GE(outcome.okRect.width, outcome.textWidth + 6);
    // Widened to the left: the right edge stays next to Cancel.
    EXPECT_EQ(outcome.okRect.x + outcome.okRect.width,
              outcome.okTemplateRect.x + outcome.okTemplateRect.width);
}

} // namespace
