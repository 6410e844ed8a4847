#pragma once

#include "platform/ui/Dialog.h"

// Asks whether to install, start or upgrade the privileged service (dialog 239). DoModal gives
// IDOK when the user chose the action. The elevation that the action may need is asked for by
// the system's own prompt when it starts (there is no shield to show on a button here).
class DlgQuillon : public platform::ui::Dialog {
public:
    static constexpr int kTemplateId = 239;
    static constexpr int kQuestion = 1054;
    enum Mode { kInstall = 1, kStart = 2, kUpgrade = 3 };

    DlgQuillon(platform::ui::WindowSystem& system, int mode, platform::ui::WindowId parent);

protected:
    void onInitDialog() override;

private:
    int mode;
};
