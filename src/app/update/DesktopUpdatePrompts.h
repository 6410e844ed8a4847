#pragma once

#include "sysint/update/UpdatePrompts.h"

namespace platform::ui {
class WindowSystem;
}

// The updates' questions as the desktop program asks them: the program upgrade dialog, the
// service dialog in its three modes, and an error message box for a failed program update.
class DesktopUpdatePrompts : public UpdatePrompts {
public:
    explicit DesktopUpdatePrompts(platform::ui::WindowSystem& system) : system(system) {}

    bool confirmClientUpgrade() override;
    bool confirmQuillon(QuillonMode mode) override;
    void showUpdateFailed(const std::string& text) override;

private:
    platform::ui::WindowSystem& system;
};
