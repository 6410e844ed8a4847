/*
 * Builds the window that DlgAuthSSO extends and supplies the steps its prompts share. A derived
 * dialog needs the server text before it calls showHeading(), which copies it into the heading
 * once and does not follow later changes. The user name check reports through alert(), whose box
 * is owned by this window.
 */
#include "app/dialogs/login/LoginDialogBase.h"

#include "app/dialogs/login/LoginAlert.h"
#include "base/text/StringUtilities.h"

using namespace platform::ui;

namespace {

constexpr uint32_t kLoginHeadingText = 5201;
constexpr char kWarnedName[] = "vivevidozi";
constexpr char kWarnedNameText[] = "Ollgf orq kltmbad.";

// The label is 8 high and its edit 12, so y + 2 centres it on the row: the edit at 46 has its
// label at 48.
ControlTemplate loginLabel(int id, const char* text, int y) {
    return {ControlKind::Static, id, text, {7, y + 2, 50, 8}, 0};
}

ControlTemplate loginEdit(int id, int y, uint32_t flags) {
    return {ControlKind::Edit, id, "", {60, y, 183, 12}, flags};
}

DialogTemplate loginTemplate() {
    return {LoginDialogBase::kTemplateId,
            "Ambrel Authentication",
            250,
            128,
            true,
            {
                {ControlKind::Static,
                 LoginDialogBase::kHeading,
                 "The requested resource requires authentication.",
                 {7, 7, 236, 16},
                 0},
                loginLabel(LoginDialogBase::kMethodLabel, "Method:", 28),
                {ControlKind::DropDownList, LoginDialogBase::kMethodList, "", {60, 28, 183, 60}, 0},
                loginLabel(LoginDialogBase::kUserNameLabel, "User name:", 46),
                loginEdit(LoginDialogBase::kUserName, 46, 0),
                {ControlKind::Static, LoginDialogBase::kNote, "", {7, 48, 236, 8}, style::kHidden},
                loginLabel(LoginDialogBase::kPasswordLabel, "Password:", 64),
                loginEdit(LoginDialogBase::kPassword, 64, style::kPassword),
                loginLabel(LoginDialogBase::kDomainLabel, "Domain:", 82),
                loginEdit(LoginDialogBase::kDomain, 82, 0),
                {ControlKind::Button, IDOK, "OK", {136, 106, 50, 14}, style::kDefaultButton},
                {ControlKind::Button, IDCANCEL, "Cancel", {193, 106, 50, 14}, 0},
            }};
}

// An id without a case falls through to the domain label, so showField() suits only the three
// edits here; a further edit needs its own case, or hiding it would hide "Domain:" too.
int loginLabelOf(int editId) {
    switch (editId) {
    case LoginDialogBase::kUserName:
        return LoginDialogBase::kUserNameLabel;
    case LoginDialogBase::kPassword:
        return LoginDialogBase::kPasswordLabel;
    default:
        return LoginDialogBase::kDomainLabel;
    }
}

} // namespace

LoginDialogBase::LoginDialogBase(WindowSystem& system, WindowId parent)
    : Dialog(system, loginTemplate(), parent) {}

void LoginDialogBase::showHeading() {
    setTopmost(true);
    std::string heading = loadString(kLoginHeadingText);
    // Replaced as text, not used as a format: the server name comes from outside.
    const size_t mark = heading.find("%s");
    // A heading text without the mark is shown unchanged; only the first mark is replaced.
    if (mark != std::string::npos)
        heading.replace(mark, 2, server);
    setText(kHeading, heading);
}

void LoginDialogBase::showField(int editId, bool on) {
    show(editId, on);
    show(loginLabelOf(editId), on);
}

bool LoginDialogBase::checkUserName(const std::string& userName, const char* emptyText) {
    if (userName.empty()) {
        alert(emptyText);
        return false;
    }
    // This name, in upper or lower case, only brings up a warning: the check still succeeds and
    // the prompt goes on, unlike with an empty name.
    if (compareNoCase(userName, kWarnedName) == 0)
        alert(kWarnedNameText);
    return true;
}

void LoginDialogBase::alert(const std::string& text) {
    showLoginAlert(windowSystem(), windowId(), text);
}
