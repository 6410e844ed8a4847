/*
 * Turns certificate errors of HTTPS requests into a warning shown through one process-wide
 * handler. Threads may set and show at the same time: a mutex guards the handler, and each showing
 * works on its own copy.
 */
#include "sysint/http/CertificateWarningBalloon.h"

#include "base/ezo/ResourceStrings.h"
#include "platform/http/HttpRequest.h"

#include <mutex>

namespace {

constexpr unsigned kCertificateWarningTitle = 48014;

std::mutex balloonMutex;
CertificateWarningBalloon::Show* balloon = nullptr; // guarded by balloonMutex; never freed

} // namespace

void CertificateWarningBalloon::setHandler(Show show) {
    std::lock_guard<std::mutex> lock(balloonMutex);
    if (balloon == nullptr)
        balloon = new Show;
    *balloon = std::move(show);
}

void CertificateWarningBalloon::show(const std::string& title, const std::string& text) {
    Show handler;
    {
        std::lock_guard<std::mutex> lock(balloonMutex);
        if (balloon != nullptr)
            handler = *balloon;
    }
    // Runs on the copy once the lock is released, so a handler may itself call setHandler without
    // a deadlock.
    if (handler)
        handler(title, text);
}

bool CertificateWarningBalloon::showCertificateError(uint32_t error, unsigned firstText, std::string& text) {
    unsigned offset = 0;
    switch (error) {
    case platform::kHttpErrorInvalidCa:
        offset = 0;
        break;
    case platform::kHttpErrorCertificateName:
        offset = 1;
        break;
    case platform::kHttpErrorCertificateDate:
        offset = 2;
        break;
    case platform::kHttpErrorRevocationFailed:
    case platform::kHttpErrorCertificateRevoked:
        offset = 3;
        break;
    default:
        return false;
    }
    // With firstText 48010, a wrong name gives string 48011 and either revocation error 48013. The
    // result is true even when no handler is installed.
    text = FormatResourceString(firstText + offset);
    show(FormatResourceString(kCertificateWarningTitle), text);
    return true;
}
