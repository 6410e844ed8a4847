/*
 * Performs one send of an already built request and turns its outcome into either an HTTP status
 * or an Ezo. The header scan works on the answer that the request keeps from its last send, so it
 * tells something only after a send has been answered, typically with a 407.
 */
#include "sysint/http/WinInetHelper.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "sysint/http/CertificateWarningBalloon.h"
#include "sysint/http/HttpErrors.h"
#include "sysint/http/WinInetRequest.h"

#include <strings.h>

namespace {

constexpr unsigned kRequestCertificateTexts = 48015;

} // namespace

int WinInetHelper::sendRequest(WinInetRequest& request, int timeoutSeconds, const std::string& headers) {
    const platform::HttpResponse& response = request.send(headers, "", timeoutSeconds);
    if (response.error != 0) {
        LOG_INFO("Http send request return bad result:%d", static_cast<int>(response.error));
        std::string text;
        if (CertificateWarningBalloon::showCertificateError(response.error, kRequestCertificateTexts, text))
            LOG_WARNING("Certificate Warning: %s", text.c_str());
    }
    // An answer without a positive status counts as a failure even when no error was reported, so
    // callers only ever get a status above 0.
    if (response.error != 0 || response.status <= 0)
        throw Ezo(sysint::kCouldNotSendRequest, "HttpQueryInfo",
                  response.errorText.empty() ? "no status" : response.errorText);
    return response.status;
}

int WinInetHelper::GetProxyAuthScheme(const WinInetRequest& request) {
    // Every header line counts, not only the first Proxy-Authenticate.
    const std::string& headers = request.response().rawHeaders;
    // The leading newline ties the match to the start of a line, so the same words inside another
    // header's value do not count.
    const std::string name = "\nproxy-authenticate:";
    for (size_t at = 0; at + name.size() <= headers.size(); ++at) {
        if (strncasecmp(headers.c_str() + at, name.c_str(), name.size()) != 0)
            continue;
        size_t value = at + name.size();
        while (value < headers.size() && (headers[value] == ' ' || headers[value] == '\t'))
            ++value;
        if (strncasecmp(headers.c_str() + value, "ntlm", 4) == 0)
            return 2;
    }
    return 1;
}
