#pragma once

#include "platform/ui/Dialog.h"

#include <string>

// What the login prompt and the single-sign-on prompt share: template 203 ("Ambrel
// Authentication", topmost), the heading naming the Access Point, and the checks of the user
// name on OK.
class LoginDialogBase : public platform::ui::Dialog {
public:
    static constexpr int kTemplateId = 203;
    static constexpr int kMethodList = 204;
    static constexpr int kMethodLabel = 1040;
    static constexpr int kUserName = 201;
    static constexpr int kUserNameLabel = 1034;
    static constexpr int kPassword = 202;
    static constexpr int kPasswordLabel = 1033;
    static constexpr int kDomain = 203;
    static constexpr int kDomainLabel = 206;
    static constexpr int kHeading = 1046;
    static constexpr int kNote = 1042;

protected:
    LoginDialogBase(platform::ui::WindowSystem& system, platform::ui::WindowId parent);

    // Topmost, and the heading names the server text.
    void showHeading();
    // An edit with its label.
    void showField(int editId, bool on);
    // False, after telling the user emptyText, when the user name is empty.
    bool checkUserName(const std::string& userName, const char* emptyText);
    void alert(const std::string& text);

    std::string server;
};
