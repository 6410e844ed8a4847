#pragma once

#include "app/api/dialogs/EndpointCheckFeedbackPrompt.h"
#include "platform/ui/Dialog.h"

// The endpoint check's feedback: why the scan failed and what to do; OK ("Try again", or
// "Continue" when the check names a next step) scans again, anything else ends the check.
class DlgAuthFeedback : public platform::ui::Dialog, public EndpointCheckFeedbackPrompt {
public:
    static constexpr int kTemplateId = 238;
    static constexpr int kTitle = 1047;
    static constexpr int kDetails = 1048;

    explicit DlgAuthFeedback(platform::ui::WindowSystem& system, platform::ui::WindowId parent = 0);

    int DoModal() override { return Dialog::DoModal(); }
    void setTexts(const std::string& message, const std::string& m1, const std::string& next) override;

protected:
    void onInitDialog() override;

private:
    void widenOkButton();

    std::string message;
    std::string m1;
    std::string next;
};
