#pragma once

#include "platform/ui/Dialog.h"

#include <cstdint>
#include <string>

class Ezo;

// The program's message box (dialog 202): some codes are never shown, a process-wide switch
// silences every alert, a process-wide set of keys (filled from the configuration and by the
// user's "Do not show again") silences single ones, and the window grows to fit its text.
class DlgAlert : public platform::ui::Dialog {
public:
    static constexpr int kTemplateId = 202;
    static constexpr int kMessage = 205;
    static constexpr int kIcon = 1027;
    static constexpr int kDoNotShowAgain = 212;
    // Never shown, never logged.
    static constexpr int32_t kSilentCode = 666;
    // A generic server failure: logged, never shown.
    static constexpr int32_t kLoggedOnlyCode = 1000000;
    // The message edit grows at most to this height (dialog units); beyond it the text scrolls.
    static constexpr int kMaxMessageHeight = 320;

    // From an error: its user message, or its decimal code when that is empty; appendCode adds
    // " (code)" to a non-empty message.
    DlgAlert(platform::ui::WindowSystem& system, const Ezo& error, bool appendCode,
             platform::ui::WindowId parent, bool showDoNotShowAgain);
    // From a text: code 0.
    DlgAlert(platform::ui::WindowSystem& system, const std::string& message, platform::ui::WindowId parent,
             bool showDoNotShowAgain);

    // Replaces the alert's picture; such an alert is a notice and is logged at a lower level.
    void setIcon(int iconId) { icon = iconId; }
    // 1 (IDOK) without a window when the alert is suppressed, else the dialog's result. Any thread.
    int DoModal();

    const std::string& message() const { return text; }
    int32_t code() const { return errorCode; }

    // Sets the disable-all switch to !enable and gives its new value.
    static bool enableAlerts(bool enable);
    static void suppressErrorCode(int32_t code);
    // The decimal code, else a number above 10000 that the message starts with, else the message.
    static std::string keyOf(int32_t code, const std::string& message);
    static bool isSuppressed(const std::string& key);

protected:
    void onInitDialog() override;
    void onCommand(int controlId, uint16_t code) override;

private:
    void fitHeight();

    std::string text;
    int32_t errorCode = 0;
    bool doNotShowAgain = false;
    bool showDoNotShowAgain;
    int icon = 0;
};
