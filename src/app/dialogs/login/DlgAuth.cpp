/*
 * Shows the login form found in the caller's record and writes the answer into the same buffer.
 * The form is parsed at construction. When the window opens and whenever the selection changes,
 * applySelection shows or hides the fields to suit the mechanism and sets mode. OK builds the
 * answer aside, copies it over the buffer, and remembers user name and mechanism only once that
 * has worked.
 */
#include "app/dialogs/login/DlgAuth.h"

#include "app/dialogs/login/AnswerRecord.h"
#include "app/dialogs/login/LoginMemory.h"
#include "app/dialogs/login/LogonIdentity.h"
#include "base/text/StringUtilities.h"
#include "platform/files/SecureWipe.h"

using namespace platform::ui;

namespace {

constexpr char kProbexLabel[] = "Probex";
constexpr char kProbexId[] = "probex";
constexpr char kNtlmId[] = "NTLM";
constexpr char kChallengeOnlyId[] = "Tarnhollow SSL Challenge";
// Mechanisms whose second step asks for the password; the ending is not part of the id sent.
constexpr char kSecureMatrixEnding[] = ".THSMX";
// Leaves out the terminating NUL: sizeof gives 7 for ".THSMX", so the size is 6.
constexpr size_t kSecureMatrixEndingSize = sizeof kSecureMatrixEnding - 1;

bool isSecureMatrix(const std::string& id) {
    return endsWithNoCase(id, kSecureMatrixEnding);
}

} // namespace

DlgAuth::DlgAuth(WindowSystem& system, uint8_t* buffer, int length, int capacity, WindowId parent)
    : LoginDialogBase(system, parent), buffer(buffer), capacity(capacity), form(buffer, length) {
    const LoginForm::Entry* preset = form.defaultEntry();
    // Goes by the label of the preset entry. Once the window is open, applySelection goes by the
    // id of the selected entry and overwrites this mode.
    if (preset != nullptr && preset->label == kProbexLabel)
        mode = kModeEndpointCheck;
}

void DlgAuth::onInitDialog() {
    showHeading();
    for (const LoginForm::Entry& entry : form.entries())
        addItem(kMethodList, entry.label);
    select(kMethodList, initialSelection());
    std::string userName = LoginMemory::userName();
    setText(kUserName, userName.empty() ? LogonIdentity::userName() : userName);
    // Needs the selection made above, and has to run before the focus is set, because it decides
    // which fields are shown.
    applySelection();
    focusFirstEmptyField();
}

// Typing starts where the user has to type: the first shown field that is empty, else the first
// shown one. Without fields the toolkit's own choice stands.
void DlgAuth::focusFirstEmptyField() {
    int first = 0;
    for (const int field : {kUserName, kPassword, kDomain}) {
        if (!shown(field))
            continue;
        // With a filled user name and an empty password, the second round ends here with the focus
        // on the password. If all shown fields are filled, first sends it back to the topmost of
        // them.
        if (text(field).empty()) {
            setFocus(field);
            return;
        }
        if (first == 0)
            first = field;
    }
    if (first != 0)
        setFocus(first);
}

int DlgAuth::initialSelection() const {
    const std::vector<LoginForm::Entry>& entries = form.entries();
    // A default other than 0 wins over the remembered mechanism; one out of range, such as 5 in a
    // list of 3, falls back to row 0. A default of 0 counts as no preference and lets the
    // remembered mechanism decide.
    if (form.defaultIndex() != 0)
        return form.defaultIndex() < entries.size() ? form.defaultIndex() : 0;
    const std::string remembered = LoginMemory::mechanism();
    if (!remembered.empty()) {
        for (size_t i = 0; i < entries.size(); ++i) {
            // The label may go on after the remembered text, and the first label that matches
            // wins.
            if (startsWithNoCase(entries[i].label, remembered))
                return static_cast<int>(i);
        }
    }
    return 0;
}

// Gives an empty id when no valid row is selected, which applySelection treats as an ordinary
// mechanism without a domain.
std::string DlgAuth::selectedId() const {
    const int index = selection(kMethodList);
    if (index < 0 || index >= static_cast<int>(form.entries().size()))
        return std::string();
    return form.entries()[static_cast<size_t>(index)].id;
}

void DlgAuth::onCommand(int controlId, uint16_t code) {
    if (controlId == kMethodList && code == notification::kSelectionChanged)
        applySelection();
    else
        Dialog::onCommand(controlId, code);
}

void DlgAuth::applySelection() {
    const std::string id = selectedId();
    // A comma marks an entry that stands for several mechanisms. It is tested first, so
    // "probex,NTLM" counts as several and not as the endpoint check.
    const bool several = id.find(',') != std::string::npos;
    const bool endpointCheck = !several && compareNoCase(id, kProbexId) == 0;
    if (several || endpointCheck) {
        showField(kUserName, false);
        showField(kPassword, false);
        showField(kDomain, false);
        if (endpointCheck)
            setText(kNote, "Click OK to start Probex");
        show(kNote, endpointCheck);
        mode = endpointCheck ? kModeEndpointCheck : kModeSeveral;
        return;
    }
    showField(kUserName, true);
    showField(kDomain, compareNoCase(id, kNtlmId) == 0);
    // The password is hidden for the challenge-only mechanism and for ids with the .THSMX ending;
    // for any other single mechanism it is shown.
    showField(kPassword, compareNoCase(id, kChallengeOnlyId) != 0 && !isSecureMatrix(id));
    show(kNote, false);
    mode = kModeCredentials;
}

void DlgAuth::onOK() {
    const std::string userName = text(kUserName);
    if (!checkUserName(userName, "User name cannot be empty."))
        return;
    if (form.entries().empty()) {
        alert("No valid authentication mechanism exists");
        return;
    }
    const std::string id = selectedId();
    // On failure writeAnswer has already alerted the user. The window stays open for another try.
    if (!writeAnswer(id, userName))
        return;
    LoginMemory::remember(userName, id);
    endDialog(IDOK);
}

// The record starts with the id, "do" and "login", followed by pairs of name and value. The
// password pair is written even when its value is empty, the domain pair only when there is a
// domain.
bool DlgAuth::writeAnswer(const std::string& id, const std::string& userName) {
    const bool secureMatrix = isSecureMatrix(id);
    // A hidden field's text was typed for another mechanism and is not that mechanism's to see.
    std::string password = shown(kPassword) ? text(kPassword) : std::string();
    const std::string domain = shown(kDomain) ? text(kDomain) : std::string();
    AnswerRecord answer(capacity);
    // An id of "abc.THSMX" is sent as "abc". The subtraction cannot wrap, because an id with this
    // ending has at least 6 characters.
    answer.add(secureMatrix ? id.substr(0, id.size() - kSecureMatrixEndingSize) : id);
    answer.add("do");
    answer.add("login");
    answer.add("username");
    answer.add(userName);
    answer.add("password");
    answer.add(password);
    // The record holds its own copy by now, so the local one is wiped before either return below.
    platform::secureWipe(password);
    if (!domain.empty()) {
        answer.add("domain");
        answer.add(domain);
    }
    if (secureMatrix) {
        answer.add("whoiam");
        answer.add("SECUREMATRIX");
    }
    if (answer.copyTo(buffer, resultLength))
        return true;
    alert(AnswerRecord::overflowText());
    return false;
}
