/*
 * Describes the upgrade question as a fixed template and moves the focus to Cancel when the dialog
 * opens. The texts are part of the template, so no resource strings are loaded here.
 */
#include "app/update/DlgUpgradeClient.h"

#include "app/dialogs/PromptControls.h"
#include "platform/ui/UiConstants.h"

using namespace platform::ui;

namespace {

DialogTemplate upgradeTemplate() {
    // The rows must not overlap: the question ends at 35 (7 + 28), the note runs from 38 to 56 and
    // the buttons start at 60.
    return {.id = DlgUpgradeClient::kTemplateId,
            .title = "Ambrel Upgrade",
            .width = 230,
            .height = 80,
            .controls = {
                prompt_controls::alertPicture(),
                {ControlKind::Static,
                 DlgUpgradeClient::kQuestion,
                 "A different version of the Ambrel is available. Do you want to download and install this "
                 "software now?",
                 {37, 7, 186, 28},
                 0},
                {ControlKind::Static,
                 DlgUpgradeClient::kNote,
                 "Note: The Ambrel will close to complete the install",
                 {37, 38, 186, 18},
                 0},
                {ControlKind::Button, IDOK, "Install", {118, 60, 50, 14}, 0},
                {ControlKind::Button, IDCANCEL, "Cancel", {173, 60, 50, 14}, style::kDefaultButton},
            }};
}

} // namespace

DlgUpgradeClient::DlgUpgradeClient(WindowSystem& system, WindowId parent)
    : Dialog(system, upgradeTemplate(), parent) {}

void DlgUpgradeClient::onInitDialog() {
    // Goes with the default style on Cancel in the template; change both together, or focus and
    // default button disagree.
    setFocus(IDCANCEL);
}
