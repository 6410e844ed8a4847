/*
 * Checks the server's certificate during construction and keeps the result in status, which steers
 * the rest. DoModal returns IDOK without a window when status is kCertificateValid; otherwise the
 * window opens with a warning built from it. A Yes puts host and certificate on the shared
 * accepted list, which validate asks before it checks a chain, so a later dialog for the same pair
 * passes at once.
 */
#include "app/dialogs/cert/DlgCertValidation.h"

#include "app/dialogs/cert/ServerChainCheck.h"
#include "base/log/Logger.h"
#include "platform/ui/TextViewer.h"
#include "platform/ui/WindowSystem.h"

namespace {

using namespace platform::ui;

constexpr uint32_t kWarningText = 48063;
constexpr uint32_t kProceedText = 48064;

DialogTemplate validationWarning() {
    DialogTemplate form{DlgCertValidation::kTemplateId,
                        "Security warning: Certificate validation failure",
                        260,
                        104,
                        true,
                        {}};
    form.controls = {
        {ControlKind::Icon, IDC_STATIC, std::to_string(icon::kAlert), {10, 10, 20, 20}, 0},
        {ControlKind::Static, DlgCertValidation::kMessageText, "", {40, 10, 210, 64}, style::kMultiLine},
        {ControlKind::Button, IDOK, "&Yes", {40, 82, 50, 14}, 0},
        {ControlKind::Button, IDCANCEL, "&No", {96, 82, 50, 14}, style::kDefaultButton},
        {ControlKind::Button, DlgCertValidation::kViewCertificate, "&View Certificate", {170, 82, 80, 14}, 0},
    };
    return form;
}

// Why a check failed, for the results that have a name: a text of the string table, else the
// result's own name.
struct Reason {
    uint32_t result;
    // Read only when name is null; the rows that have a name leave it 0.
    uint32_t stringId;
    const char* name;
};

constexpr Reason kReasons[] = {
    {0x800B0101, 48068, nullptr},
    {0x800B0102, 0, "CERT_E_VALIDITYPERIODNESTING"},
    {0x800B0103, 0, "CERT_E_ROLE"},
    {0x800B0104, 0, "CERT_E_PATHLENCONST"},
    {0x800B0105, 0, "CERT_E_CRITICAL"},
    {0x800B0106, 0, "CERT_E_PURPOSE"},
    {0x800B0107, 0, "CERT_E_ISSUERCHAINING"},
    {0x800B0108, 0, "CERT_E_MALFORMED"},
    {0x800B0109, 48069, nullptr},
    {0x800B010A, 0, "CERT_E_CHAINING"},
    {0x800B010B, 0, "TRUST_E_FAIL"},
    {0x800B010C, 48070, nullptr},
    {0x800B010D, 0, "CERT_E_UNTRUSTEDTESTROOT"},
    {0x800B010E, 0, "CERT_E_REVOCATION_FAILURE"},
    {0x800B010F, 48071, nullptr},
    {0x800B0110, 0, "CERT_E_WRONG_USAGE"},
};

// A result outside the table gives an empty string, which tells warningText to leave out the
// parentheses.
std::string description(uint32_t result) {
    for (const Reason& reason : kReasons) {
        if (reason.result == result)
            return reason.name != nullptr ? std::string(reason.name) : Dialog::loadString(reason.stringId);
    }
    return std::string();
}

} // namespace

// Members are initialised in the order of their declaration, and validate reads server, host and
// accepted. So status has to stay declared after those three.
DlgCertValidation::DlgCertValidation(WindowSystem& system, const platform::TlsPeerCertificate& server,
                                     const std::string& host, uint32_t checkFlags, WindowId parent,
                                     AcceptedCertificates& accepted)
    : Dialog(system, validationWarning(), parent), server(server), host(host), accepted(accepted),
      status(validate()) {
    (void)checkFlags;
}

uint32_t DlgCertValidation::validate() const {
    const platform::Certificate& own = server.certificate();
    // Comes first because an empty certificate has no encoding to look up in the accepted list.
    if (own.empty())
        return platform::kCertificateNoPrincipal;
    // An earlier Yes for this host counts as a valid result, so the chain is not checked again.
    if (accepted.accepted(host, own))
        return platform::kCertificateValid;
    // Without a host there is no name to hold the certificate against, so the chain check is not
    // run.
    if (host.empty())
        return platform::kCertificateNoPrincipal;
    std::string reason;
    const uint32_t result = checkServerChain(server.chain(), host, reason);
    if (result != platform::kCertificateValid)
        LOG_INFO("The certificate of %s failed its check (0x%x): %s", host.c_str(), result, reason.c_str());
    return result;
}

// Joins the warning, the reason in parentheses and the question. For 0x800B0102 the middle part is
// "(CERT_E_VALIDITYPERIODNESTING)"; for a result that is not in the table the two outer texts
// follow each other directly.
std::string DlgCertValidation::warningText(uint32_t result) {
    std::string text = loadString(kWarningText);
    const std::string why = description(result);
    if (!why.empty())
        text += "(" + why + ")";
    return text + loadString(kProceedText);
}

int DlgCertValidation::DoModal() {
    if (status == platform::kCertificateValid)
        return IDOK;
    const int answer = Dialog::DoModal();
    // accept is called only after a Yes. If it fails, the answer stays IDOK and this connection
    // goes on, but the next dialog for the host has to ask again.
    if (answer == IDOK && !accepted.accept(host, server.certificate()))
        LOG_WARNING("The certificate of %s is accepted this once: it could not be remembered", host.c_str());
    return answer;
}

void DlgCertValidation::onInitDialog() {
    setText(kMessageText, warningText(status));
    // After the window has settled, as the toolkit would move the focus to the default button.
    windowSystem().post(windowId(), kFocusNo);
}

void DlgCertValidation::onCommand(int controlId, uint16_t code) {
    // Handled here without ending the dialog, so the user can read the details and still has to
    // answer the warning.
    if (controlId == kViewCertificate && code == notification::kClicked) {
        showText(windowSystem(), windowId(), "Server certificate", server.certificate().details());
        return;
    }
    Dialog::onCommand(controlId, code);
}

// Receives the kFocusNo that onInitDialog posted to this window.
intptr_t DlgCertValidation::onMessage(Message& message) {
    if (message.message == kFocusNo)
        setFocus(IDCANCEL);
    return 0;
}
