/*
 * Asks the user to accept or deny a command, unless the store of trusted commands already knows
 * it. DoModal checks that store first and opens the window only for an unknown command. Accepting
 * with the box ticked writes the command to the same store, so it affects later prompts and not
 * just this one.
 */
#include "app/dialogs/DlgCommandAlert.h"

#include "app/dialogs/PromptControls.h"
#include "session/stores/TrustedCommands.h"

using namespace platform::ui;

namespace {

DialogTemplate commandTemplate() {
    return {.id = DlgCommandAlert::kTemplateId,
            .title = "Ambrel Command",
            .width = prompt_controls::kWidth,
            .height = 100,
            .controls = {
                prompt_controls::alertPicture(),
                {ControlKind::Static,
                 IDC_STATIC,
                 "A configuration is trying to request a command to be executed. Do you accept this command?",
                 {37, 7, 216, 20},
                 0},
                prompt_controls::shownText(DlgCommandAlert::kCommandLine, {37, 32, 216, 14}, false),
                {ControlKind::CheckBox,
                 DlgCommandAlert::kAlwaysTrust,
                 "Always trust this command",
                 {37, 52, 150, 10},
                 0},
                prompt_controls::acceptButton(78),
                prompt_controls::denyButton(78),
            }};
}

} // namespace

DlgCommandAlert::DlgCommandAlert(WindowSystem& system, const std::string& commandLine, WindowId parent)
    : Dialog(system, commandTemplate(), parent), commandLine(commandLine) {}

// Callers see the same IDOK for a trusted command as for a pressed Accept, and onInitDialog and
// onOK do not run in that case.
int DlgCommandAlert::DoModal() {
    if (isTrustedCommand(commandLine))
        return IDOK;
    return Dialog::DoModal();
}

void DlgCommandAlert::onInitDialog() {
    setText(kCommandLine, commandLine);
}

void DlgCommandAlert::onCommand(int controlId, uint16_t code) {
    if (controlId == kAlwaysTrust) {
        // Ticking the box disables Deny and clearing it enables Deny again, so "always trust"
        // cannot be combined with a click on Deny.
        enable(IDCANCEL, !checked(kAlwaysTrust));
        return;
    }
    Dialog::onCommand(controlId, code);
}

void DlgCommandAlert::onOK() {
    // This is the one place that records trust; ticking the box alone stores nothing. The string
    // stored is the one that was displayed and that DoModal looked up.
    if (checked(kAlwaysTrust))
        addTrustedCommand(commandLine);
    endDialog(IDOK);
}
