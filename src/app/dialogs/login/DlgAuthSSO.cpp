/*
 * Turns the common login window into a credential prompt for one resource. The list of mechanisms
 * gives way to a prompt text, and user name and domain are filled from the matching fields or,
 * where these are empty, from the logon identity. OK carries the entered texts back into the
 * fields that are not read-only.
 */
#include "app/dialogs/login/DlgAuthSSO.h"

#include "app/dialogs/login/LogonIdentity.h"
#include "base/text/StringUtilities.h"
#include "platform/files/SecureWipe.h"

using namespace platform::ui;

namespace {

constexpr uint32_t kResourceLabelText = 48072;
// The prompt sits a little lower than the list it replaces, level with its label.
constexpr int kPromptDrop = 2;

} // namespace

DlgAuthSSO::DlgAuthSSO(WindowSystem& system, const std::string& prompt, std::vector<SSOField>& fields,
                       WindowId parent)
    : LoginDialogBase(system, parent), prompt(prompt), fields(fields) {}

void DlgAuthSSO::onInitDialog() {
    showHeading();
    setText(kMethodLabel, loadString(kResourceLabelText));
    // The prompt takes the list's position and width, so the rectangle is read from the list
    // before that is hidden.
    Rect place = rect(kMethodList);
    place.y += kPromptDrop;
    place.height = 8;
    addControl({ControlKind::Static, kPrompt, prompt, place, 0});
    show(kMethodList, false);
    bool domainField = false;
    for (const SSOField& field : fields) {
        if (compareNoCase(field.name, "username") == 0) {
            fillField(kUserName, field, LogonIdentity::userName());
        } else if (compareNoCase(field.name, "domain") == 0) {
            domainField = true;
            fillField(kDomain, field, LogonIdentity::lanGroup());
        }
    }
    // The domain edit stays only if some field asks for a domain.
    if (!domainField)
        showField(kDomain, false);
    show(kNote, false);
    // The loop above fills no password, so that is what is left to type.
    setFocus(kPassword);
}

void DlgAuthSSO::fillField(int editId, const SSOField& field, const std::string& fallback) {
    if (field.readOnly)
        setReadOnly(editId, true);
    setText(editId, field.value.empty() ? fallback : field.value);
}

void DlgAuthSSO::onOK() {
    const std::string userName = text(kUserName);
    if (!checkUserName(userName, "Username cannot be empty."))
        return;
    for (SSOField& field : fields) {
        // A read-only field keeps the value it came with, whatever its edit control shows.
        if (field.readOnly)
            continue;
        int editId = 0;
        if (compareNoCase(field.name, "username") == 0)
            editId = kUserName;
        else if (compareNoCase(field.name, "password") == 0)
            editId = kPassword;
        else if (compareNoCase(field.name, "domain") == 0)
            editId = kDomain;
        // Still 0 when the name is none of the three, and such a field is left unchanged.
        if (editId == 0)
            continue;
        std::string entered = text(editId);
        // Wiped before the assignment, which may free the old storage with the former value still
        // in it.
        platform::secureWipe(field.value);
        // Copies the text, so the local string still has to be wiped on its own.
        field.value.assign(entered);
        platform::secureWipe(entered);
    }
    endDialog(IDOK);
}
