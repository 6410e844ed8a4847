#pragma once

#include "platform/ui/Dialog.h"

// Asks whether to download and install another version of the program (dialog 241). DoModal
// gives IDOK for Install; Cancel has the focus.
class DlgUpgradeClient : public platform::ui::Dialog {
public:
    static constexpr int kTemplateId = 241;
    static constexpr int kQuestion = 1055;
    static constexpr int kNote = 1056;

    DlgUpgradeClient(platform::ui::WindowSystem& system, platform::ui::WindowId parent);

protected:
    void onInitDialog() override;
};
