#include "app/update/DesktopUpdatePrompts.h"

#include "app/startup/StartupStrings.h"
#include "app/update/DlgQuillon.h"
#include "app/update/DlgUpgradeClient.h"
#include "base/ezo/ResourceStrings.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/UiConstants.h"

namespace {

constexpr uint32_t kErrorIcon = 0x10; // MB_ICONERROR, with the OK button alone

} // namespace

bool DesktopUpdatePrompts::confirmClientUpgrade() {
    return DlgUpgradeClient(system, 0).DoModal() == platform::ui::IDOK;
}

bool DesktopUpdatePrompts::confirmQuillon(QuillonMode mode) {
    return DlgQuillon(system, static_cast<int>(mode), 0).DoModal() == platform::ui::IDOK;
}

void DesktopUpdatePrompts::showUpdateFailed(const std::string& text) {
    platform::ui::messageBox(system, 0, text, FormatResourceString(kProductNameText), kErrorIcon);
}
