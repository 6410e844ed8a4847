#pragma once

#include "app/api/dialogs/CertificateValidationPrompt.h"

#include <string>

namespace platform {
class TlsPeerCertificate;
}

// Stand-in for the server-certificate dialog until it lands: a chain that verifies against the
// trusted authorities passes, any other is refused without asking (the user cannot accept one).
class VerifiedChainOnly : public CertificateValidationPrompt {
public:
    VerifiedChainOnly(const platform::TlsPeerCertificate& certificate, const std::string& host);
    int DoModal() override;

private:
    bool verified;
    std::string host;
};
