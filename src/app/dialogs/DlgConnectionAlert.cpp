/*
 * Builds a prompt with a message and Accept and Deny buttons, using the shared prompt controls. It
 * handles no button itself: the base dialog's handling gives the result.
 */
#include "app/dialogs/DlgConnectionAlert.h"

#include "app/dialogs/PromptControls.h"

using namespace platform::ui;

namespace {

// The message field is multi-line, and both buttons take the same y to stay on one row.
DialogTemplate connectionTemplate() {
    return {.id = DlgConnectionAlert::kTemplateId,
            .title = "Ambrel Connection Alert",
            .width = prompt_controls::kWidth,
            .height = 90,
            .controls = {
                prompt_controls::alertPicture(),
                prompt_controls::shownText(DlgConnectionAlert::kMessage, {37, 7, 216, 50}, true),
                prompt_controls::acceptButton(68),
                prompt_controls::denyButton(68),
            }};
}

} // namespace

DlgConnectionAlert::DlgConnectionAlert(WindowSystem& system, const std::string& message, WindowId parent)
    : Dialog(system, connectionTemplate(), parent), message(message) {}

void DlgConnectionAlert::onInitDialog() {
    setText(kMessage, message);
}
