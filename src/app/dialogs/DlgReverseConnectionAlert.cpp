/*
 * Shows who wants to connect and where to, and records the user's answer together with the "always
 * trust" choice. onInitDialog copies the stored texts into read-only fields. onOK and onCancel
 * settle alwaysTrust before they end the dialog, so the caller reads it once DoModal has returned.
 */
#include "app/dialogs/DlgReverseConnectionAlert.h"

#include "app/dialogs/PromptControls.h"

using namespace platform::ui;

namespace {

ControlTemplate label(const char* text, int y) {
    // The label is 8 units high beside a 12-unit field, so y + 2 centres it: the field at 52 gets
    // its label at 54.
    return {ControlKind::Static, IDC_STATIC, text, {37, y + 2, 60, 8}, 0};
}

DialogTemplate reverseTemplate() {
    using Alert = DlgReverseConnectionAlert;
    // The three rows are 16 units apart, and the fields end at 100 + 153 = 253, which leaves a
    // margin of 7 in the 260-unit width.
    return {.id = Alert::kTemplateId,
            .title = "Ambrel Connection Alert",
            .width = prompt_controls::kWidth,
            .height = 150,
            .controls = {
                prompt_controls::alertPicture(),
                prompt_controls::shownText(Alert::kMessage, {37, 7, 216, 40}, true),
                label("Access Point", 52),
                prompt_controls::shownText(Alert::kAccessPoint, {100, 52, 153, 12}, false),
                label("Source Host", 68),
                prompt_controls::shownText(Alert::kSource, {100, 68, 153, 12}, false),
                label("Destination", 84),
                prompt_controls::shownText(Alert::kDestination, {100, 84, 153, 12}, false),
                {ControlKind::CheckBox,
                 Alert::kAlwaysTrust,
                 "Always trust connections from this Access Point",
                 {37, 102, 216, 10},
                 0},
                prompt_controls::acceptButton(128),
                prompt_controls::denyButton(128),
            }};
}

} // namespace

DlgReverseConnectionAlert::DlgReverseConnectionAlert(WindowSystem& system, const std::string& message,
                                                     const std::string& accessPoint,
                                                     const std::string& source,
                                                     const std::string& destination, WindowId parent)
    : Dialog(system, reverseTemplate(), parent), message(message), accessPoint(accessPoint), source(source),
      destination(destination) {}

void DlgReverseConnectionAlert::onInitDialog() {
    setText(kMessage, message);
    setText(kAccessPoint, accessPoint);
    setText(kSource, source);
    setText(kDestination, destination);
}

void DlgReverseConnectionAlert::onOK() {
    // Read while the window still exists. Nothing is saved here; acting on the choice is left to
    // the caller through getAlwaysTrust.
    alwaysTrust = checked(kAlwaysTrust);
    endDialog(IDOK);
}

void DlgReverseConnectionAlert::onCancel() {
    // A box ticked before Deny must not count, and a value left from an earlier Accept on the same
    // object is cleared too.
    alwaysTrust = false;
    endDialog(IDCANCEL);
}
