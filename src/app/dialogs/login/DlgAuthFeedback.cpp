/*
 * Shows the outcome of an endpoint scan and lets the user go on or cancel. setTexts only stores
 * its strings, and onInitDialog reads them when the window opens, so it has to be called before
 * DoModal. FeedbackText then makes the title and details out of the message, m1 and a text of the
 * string table.
 */
#include "app/dialogs/login/DlgAuthFeedback.h"

#include "app/dialogs/login/FeedbackText.h"

using namespace platform::ui;

namespace {

constexpr uint32_t kContinueText = 5202;
constexpr uint32_t kDetailsRuleText = 5203;
// About ten pixels of the dialog font beside the text.
constexpr int kFeedbackButtonMargin = 6;

DialogTemplate feedbackTemplate() {
    return {DlgAuthFeedback::kTemplateId,
            "Probex Scan Result",
            260,
            150,
            false,
            {
                {ControlKind::Static, DlgAuthFeedback::kTitle, "Probex scan result", {7, 7, 246, 16}, 0},
                {ControlKind::Edit,
                 DlgAuthFeedback::kDetails,
                 "",
                 {7, 26, 246, 96},
                 style::kMultiLine | style::kReadOnly | style::kVerticalScroll},
                {ControlKind::Button, IDOK, "Try again", {146, 129, 50, 14}, style::kDefaultButton},
                {ControlKind::Button, IDCANCEL, "Cancel", {203, 129, 50, 14}, 0},
            }};
}

} // namespace

DlgAuthFeedback::DlgAuthFeedback(WindowSystem& system, WindowId parent)
    : Dialog(system, feedbackTemplate(), parent) {}

void DlgAuthFeedback::setTexts(const std::string& messageText, const std::string& m1Text,
                               const std::string& nextText) {
    message = messageText;
    m1 = m1Text;
    next = nextText;
}

void DlgAuthFeedback::onInitDialog() {
    // Only whether next is empty matters here: it changes the button's label, and its own text is
    // not shown.
    if (!next.empty()) {
        setText(IDOK, loadString(kContinueText));
        // Has to follow setText, as the new width is measured from the label.
        widenOkButton();
    }
    setBold(kTitle, true);
    const FeedbackText feedback(message, m1, loadString(kDetailsRuleText));
    // Without a title line the dialog keeps its own heading.
    if (!feedback.title().empty())
        setText(kTitle, feedback.title());
    setText(kDetails, feedback.details());
}

// The template's button starts at 146 and is 50 wide, so it ends at 196. A label measuring 60
// wants 66: x moves to 130 and the end stays at 196. A label of 44 or less changes nothing.
void DlgAuthFeedback::widenOkButton() {
    Rect button = rect(IDOK);
    const int wanted = measureText(text(IDOK), 0).width + kFeedbackButtonMargin;
    if (wanted <= button.width)
        return;
    // The right edge stays beside Cancel.
    button.x -= wanted - button.width;
    // Set after x, whose shift is worked out from the old width.
    button.width = wanted;
    setRect(IDOK, button);
}
