#pragma once

#include "app/api/dialogs/ReverseConnectionPrompt.h"
#include "platform/ui/Dialog.h"

#include <string>

// Asks whether an Access Point may open a connection towards this computer's network (dialog
// 234): IDOK for Accept, IDCANCEL for Deny or closing. The texts are copied.
class DlgReverseConnectionAlert : public platform::ui::Dialog, public ReverseConnectionPrompt {
public:
    static constexpr int kTemplateId = 234;
    static constexpr int kMessage = 211;
    static constexpr int kAccessPoint = 1038;
    static constexpr int kSource = 1039;
    static constexpr int kDestination = 1040;
    static constexpr int kAlwaysTrust = 212;

    DlgReverseConnectionAlert(platform::ui::WindowSystem& system, const std::string& message,
                              const std::string& accessPoint, const std::string& source,
                              const std::string& destination, platform::ui::WindowId parent);

    int DoModal() override { return Dialog::DoModal(); }
    // The box was ticked when Accept was pressed; false after Deny or closing.
    bool getAlwaysTrust() override { return alwaysTrust; }

protected:
    void onInitDialog() override;
    void onOK() override;
    void onCancel() override;

private:
    std::string message;
    std::string accessPoint;
    std::string source;
    std::string destination;
    bool alwaysTrust = false;
};
