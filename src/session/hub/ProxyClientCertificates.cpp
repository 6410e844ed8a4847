#include "app/api/DesktopApplication.h"
#include "app/api/DesktopDialogs.h"
#include "app/api/dialogs/CertificateChoicePrompt.h"
#include "app/api/dialogs/CertificateValidationPrompt.h"
#include "session/hub/ProxyClient.h"

#include <string>
#include <vector>

const char16_t* ProxyClient::chooseClientCertificate(const char16_t* const* names) {
    if (names == nullptr || names[0] == nullptr)
        return nullptr;
    if (names[1] == nullptr)
        return names[0];
    std::vector<std::u16string> offered;
    for (const char16_t* const* name = names; *name != nullptr; ++name)
        offered.emplace_back(*name);
    std::unique_ptr<CertificateChoicePrompt> dialog = services.app->dialogs().createCert(offered, 0);
    if (dialog->DoModal() != dialog_result::kOk)
        return nullptr;
    // The socket takes back one of its own pointers.
    const std::u16string chosen = dialog->getChosenName();
    for (size_t i = 0; i < offered.size(); ++i)
        if (offered[i] == chosen)
            return names[i];
    return nullptr;
}

// An automatic synchronisation runs without the user: there a certificate goes on the socket's
// own verdict only, so one that fails a check is refused without asking.
ServerCertificateAnswer
ProxyClient::validateServerCertificate(const platform::TlsPeerCertificate& certificate, const char* host,
                                       int flags) {
    if (syncMode == kSyncAutomatic)
        return ServerCertificateAnswer::AcceptIfVerified;
    std::unique_ptr<CertificateValidationPrompt> dialog = services.app->dialogs().createCertValidation(
        certificate, host != nullptr ? host : "", static_cast<uint32_t>(flags), progressParent());
    // The dialog checked the chain itself and shows itself only when the check failed.
    return dialog->DoModal() == dialog_result::kOk ? ServerCertificateAnswer::AcceptDespiteFailure
                                                   : ServerCertificateAnswer::Refuse;
}
