/*
 * Answers the server-certificate question without a dialog. The verdict is taken from the
 * certificate at construction, so DoModal() needs only that flag, and the host for its log.
 */
#include "app/application/interim/VerifiedChainOnly.h"

#include "app/api/WindowMessage.h"
#include "base/log/Logger.h"
#include "platform/tls/TlsPeerCertificate.h"

VerifiedChainOnly::VerifiedChainOnly(const platform::TlsPeerCertificate& certificate, const std::string& host)
    : verified(certificate.verified()), host(host) {}

int VerifiedChainOnly::DoModal() {
    if (verified)
        return dialog_result::kOk;
    LOG_ERROR("The certificate of %s does not verify; the connection is refused", host.c_str());
    return dialog_result::kCancel;
}
