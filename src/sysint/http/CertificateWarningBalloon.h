#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Where the HTTPS requests show a certificate warning: the tray's balloon (warning icon), which the
// desktop application installs here. Without one the warning is only logged.
class CertificateWarningBalloon {
public:
    using Show = std::function<void(const std::string& title, const std::string& text)>;

    static void setHandler(Show show);
    // Calls the handler without any lock held.
    static void show(const std::string& title, const std::string& text);
    // Shows a certificate error of an HTTPS request (kHttpError... of platform/HttpRequest.h)
    // under the title "Certificate Warning": the text is string firstText for an unknown
    // authority, the next one for a wrong name, then expired, then revoked. False, nothing shown,
    // for an error that is not about the certificate; text receives what was shown.
    static bool showCertificateError(uint32_t error, unsigned firstText, std::string& text);
};
