#pragma once

#include "app/api/dialogs/CommandPrompt.h"
#include "platform/ui/Dialog.h"

#include <string>

// Asks whether a configuration's command may run (dialog 228). A trusted command is accepted
// without a window; "Always trust this command" with Accept makes the command trusted.
class DlgCommandAlert : public platform::ui::Dialog, public CommandPrompt {
public:
    static constexpr int kTemplateId = 228;
    static constexpr int kCommandLine = 1021;
    static constexpr int kAlwaysTrust = 1020;

    DlgCommandAlert(platform::ui::WindowSystem& system, const std::string& commandLine,
                    platform::ui::WindowId parent);

    int DoModal() override;

protected:
    void onInitDialog() override;
    void onCommand(int controlId, uint16_t code) override;
    void onOK() override;

private:
    std::string commandLine;
};
