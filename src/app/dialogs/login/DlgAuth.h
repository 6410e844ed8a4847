#pragma once

#include "app/api/dialogs/LoginPrompt.h"
#include "app/dialogs/login/LoginDialogBase.h"
#include "app/dialogs/login/LoginForm.h"

#include <cstdint>

// The login form: the user picks one of the Access Point's mechanisms and enters user name,
// password and, for NTLM, a domain; OK writes the login answer over the caller's record. Also the
// proxy's credential prompt. Texts stay UTF-8 from the record to the answer.
class DlgAuth : public LoginDialogBase, public LoginPrompt {
public:
    static constexpr int kModeSeveral = 0;
    static constexpr int kModeCredentials = 1;

    // Reads the form at once, so getMode is known before DoModal. buffer must outlive the dialog.
    DlgAuth(platform::ui::WindowSystem& system, uint8_t* buffer, int length, int capacity,
            platform::ui::WindowId parent = 0);

    int DoModal() override { return Dialog::DoModal(); }
    void setServer(const std::string& text) override { server = text; }
    int getResultLength() override { return resultLength; }
    int getMode() override { return mode; }

protected:
    void onInitDialog() override;
    void onCommand(int controlId, uint16_t code) override;
    void onOK() override;

private:
    int initialSelection() const;
    std::string selectedId() const;
    void applySelection();
    void focusFirstEmptyField();
    bool writeAnswer(const std::string& id, const std::string& userName);

    uint8_t* buffer;
    int capacity;
    int resultLength = 0;
    LoginForm form;
    int mode = kModeCredentials;
};
