#pragma once

#include "app/api/dialogs/ConnectionPrompt.h"
#include "platform/ui/Dialog.h"

#include <string>

// Asks whether a connection that arrives through a tunnel may go on (dialog 207): IDOK for
// Accept, IDCANCEL for Deny. The message is copied, so the caller's text need not outlive it.
class DlgConnectionAlert : public platform::ui::Dialog, public ConnectionPrompt {
public:
    static constexpr int kTemplateId = 207;
    static constexpr int kMessage = 211;

    DlgConnectionAlert(platform::ui::WindowSystem& system, const std::string& message,
                       platform::ui::WindowId parent);

    int DoModal() override { return Dialog::DoModal(); }

protected:
    void onInitDialog() override;

private:
    std::string message;
};
