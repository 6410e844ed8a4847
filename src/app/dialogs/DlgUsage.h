#pragma once

#include "platform/ui/Dialog.h"

#include <string>

// The command line's usage text (dialog 232).
class DlgUsage : public platform::ui::Dialog {
public:
    static constexpr int kTemplateId = 232;
    static constexpr int kText = 211;

    DlgUsage(platform::ui::WindowSystem& system, platform::ui::WindowId parent);

    // Lines end with CR LF, the last one too.
    static std::string usageText();

protected:
    void onInitDialog() override;
};
