#pragma once

#include "app/api/dialogs/CertificateValidationPrompt.h"
#include "app/dialogs/cert/AcceptedCertificates.h"
#include "platform/tls/TlsPeerCertificate.h"
#include "platform/ui/Dialog.h"

#include <cstdint>
#include <string>

// Decides whether a connection may go on with the server's certificate. It checks the chain
// itself when made; a valid certificate, or one the user accepted for the host earlier in this
// run, passes without a window. Otherwise it warns with the reason and lets the user answer; Yes
// accepts the certificate for the host until the program ends.
class DlgCertValidation : public platform::ui::Dialog, public CertificateValidationPrompt {
public:
    static constexpr int kTemplateId = 237;
    static constexpr int kMessageText = 1044;
    static constexpr int kViewCertificate = 1043;
    // Makes No the button that Enter presses, and gives it the focus.
    static constexpr uint32_t kFocusNo = platform::ui::message::kApp + 2;

    // checkFlags: checks the caller would skip; none is skipped, so a certificate never passes
    // on less than the full check (the TLS client passes 0).
    DlgCertValidation(platform::ui::WindowSystem& system, const platform::TlsPeerCertificate& server,
                      const std::string& host, uint32_t checkFlags, platform::ui::WindowId parent = 0,
                      AcceptedCertificates& accepted = AcceptedCertificates::process());

    // IDOK at once when the check passed; else the user's answer.
    int DoModal() override;
    // 0 or the kCertificate... result of the check.
    uint32_t validationResult() const { return status; }
    // The warning shown for a result.
    static std::string warningText(uint32_t result);

protected:
    void onInitDialog() override;
    void onCommand(int controlId, uint16_t code) override;
    intptr_t onMessage(platform::ui::Message& message) override;

private:
    uint32_t validate() const;

    platform::TlsPeerCertificate server;
    std::string host;
    AcceptedCertificates& accepted;
    uint32_t status;
};
