/*
 * Builds one dialog for the three service questions. The template is the same for each mode and
 * leaves the question empty; onInitDialog then fills in the question and the OK button's text from
 * the mode kept by the constructor.
 */
#include "app/update/DlgQuillon.h"

#include "app/dialogs/PromptControls.h"
#include "base/ezo/ResourceStrings.h"
#include "platform/ui/UiConstants.h"

using namespace platform::ui;

namespace {

struct ModeTexts {
    unsigned question;
    unsigned button;
};

// The question and the OK button's text of each mode.
ModeTexts textsOf(int mode) {
    // Mode 2, for instance, gives question 5006 and button text 5218; kUpgrade and unknown numbers
    // share the default.
    switch (mode) {
    case DlgQuillon::kInstall:
        return {5005, 5217};
    case DlgQuillon::kStart:
        return {5006, 5218};
    default:
        return {5007, 5219};
    }
}

DialogTemplate quillonTemplate() {
    // Question and Cancel button both end at 223 (37 + 186 and 173 + 50), 7 short of the width.
    return {.id = DlgQuillon::kTemplateId,
            .title = "Quillon",
            .width = 230,
            .height = 70,
            .controls = {
                prompt_controls::alertPicture(),
                {ControlKind::Static, DlgQuillon::kQuestion, "", {37, 7, 186, 36}, 0},
                {ControlKind::Button, IDOK, "OK", {118, 50, 50, 14}, style::kDefaultButton},
                {ControlKind::Button, IDCANCEL, "Cancel", {173, 50, 50, 14}, 0},
            }};
}

} // namespace

DlgQuillon::DlgQuillon(WindowSystem& system, int mode, WindowId parent)
    : Dialog(system, quillonTemplate(), parent), mode(mode) {}

void DlgQuillon::onInitDialog() {
    const ModeTexts texts = textsOf(mode);
    setText(kQuestion, FormatResourceString(texts.question));
    setText(IDOK, FormatResourceString(texts.button));
}
