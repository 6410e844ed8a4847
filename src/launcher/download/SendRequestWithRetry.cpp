/*
 * Sends a request and, when the server's certificate is what stands in the way, asks the user and
 * sends it again. launcherRequestSender wraps this loop in a function, so the launcher's steps can
 * send without handling dialogs themselves. The same request object serves every round, which is
 * how a certificate accepted in one round counts in the next.
 */
#include "launcher/download/SendRequestWithRetry.h"

#include "app/api/DesktopDialogs.h"
#include "app/api/dialogs/CertificateValidationPrompt.h"
#include "base/log/Logger.h"
#include "platform/tls/TlsPeerCertificate.h"
#include "sysint/http/WinInetRequest.h"

namespace {

constexpr int kConnectTimeoutSeconds = 10;

// The dialog checks the chain again itself; this is what the library reported.
uint32_t certificateStatus(uint32_t error) {
    // A result of 0 means that the error is not one of these certificate failures, and the loop
    // then gives up without asking.
    switch (error) {
    case platform::kHttpErrorCertificateDate:
        return platform::kCertificateExpired;
    case platform::kHttpErrorCertificateName:
        return platform::kCertificateNameMismatch;
    case platform::kHttpErrorCertificateRevoked:
        return platform::kCertificateRevoked;
    case platform::kHttpErrorInvalidCa:
        return platform::kCertificateUntrustedRoot;
    case platform::kHttpErrorRevocationFailed:
        return platform::kCertificateTrustFailure;
    default:
        return 0;
    }
}

} // namespace

bool sendRequestWithRetry(WinInetRequest& request, const std::string& headers, const std::string& body,
                          DesktopDialogs* dialogs, const LauncherSendOnce& sendOnce) {
    for (int sends = 1;; ++sends) {
        const platform::HttpResponse response = sendOnce(request, headers, body);
        if (response.error == 0)
            return true;
        LOG_INFO("Probex loader: request failed (%u): %s", response.error, response.errorText.c_str());
        const uint32_t status = certificateStatus(response.error);
        // The limit is tested before asking, so the user is not asked for an answer that could no
        // longer be used: with 3 sends there are at most 2 questions. Asking also needs a chain to
        // show and dialogs to show it with.
        if (status == 0 || response.serverChain.empty() || dialogs == nullptr || sends == kMostSends)
            return false;
        const platform::TlsPeerCertificate presented(response.serverChain, status, response.errorText);
        const std::unique_ptr<CertificateValidationPrompt> prompt =
            dialogs->createCertValidation(presented, request.host(), 0, 0);
        if (prompt->DoModal() != dialog_result::kOk)
            return false;
        // The first certificate of the chain is the server's own. It must be noted on the request
        // before the loop sends again.
        request.acceptServerCertificate(response.serverChain.front());
    }
}

LauncherRequestSender launcherRequestSender(DesktopDialogs* dialogs) {
    // Only the pointer is captured, so the dialogs must outlive the sender.
    return [dialogs](WinInetRequest& request, const std::string& headers, const std::string& body) {
        return sendRequestWithRetry(
            request, headers, body, dialogs,
            [](WinInetRequest& once, const std::string& lines, const std::string& text) {
                return once.send(lines, text, kConnectTimeoutSeconds);
            });
    };
}
