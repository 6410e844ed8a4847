#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "platform/files/SecureWipe.h"
#include "qrtp/tunnel/QRTPTunnel.h"
#include "session/hub/ProxyClient.h"
#include "sysint/http/WinInetHelper.h"
#include "sysint/http/WinInetRequest.h"

#include <string>

namespace {

constexpr uint32_t kUnexpectedResponse = 5030044; // "Got an unexpected response from server"
constexpr int kProxyAuthRequired = 407;
constexpr int kMaxProxyPrompts = 3;

std::string sessionUrl(const std::string& host, uint16_t port) {
    std::string url = "https://" + host;
    if (port != 443)
        url += ":" + std::to_string(port);
    return url;
}

// The session's cookies live in the tunnel module's store (there is no system store here), so
// that is where the ended session is forgotten.
void expireSessionCookies(const std::string& host, uint16_t port) {
    QRTPTunnel::removeCookies(host, {"ZOSID", "ZOAK"});
    LOG_DEBUG("Expired the session cookies of %s", sessionUrl(host, port).c_str());
}

// Wipes the text when the scope ends, however it ends.
struct WipeOnExit {
    std::string& text;
    ~WipeOnExit() { platform::secureWipe(text); }
};

// Sends the request, asking for proxy credentials after each of the first three 407 answers.
int sendLogout(const std::string& host, uint16_t port, const std::string& userAgent) {
    std::string cookies = QRTPTunnel::getCookies(host);
    WipeOnExit wipeCookies{cookies};
    std::string headers = cookies.empty() ? "" : "Cookie: " + cookies;
    WipeOnExit wipeHeaders{headers};
    for (int prompts = 0;; ++prompts) {
        WinInetRequest request("GET", host, port, "/zo/logout", userAgent.empty() ? "Ambrel" : userAgent);
        const int status = WinInetHelper::sendRequest(request, 0, headers);
        if (status != kProxyAuthRequired || prompts >= kMaxProxyPrompts)
            return status;
        promptProxyCredentials(WinInetHelper::GetProxyAuthScheme(request), nullptr);
    }
}

} // namespace

void ProxyClient::logout(const char* host, uint16_t port) {
    const std::string server = host != nullptr ? host : "";
    try {
        const int status = sendLogout(server, port, userAgent);
        if (status != 200)
            throw Ezo(kUnexpectedResponse).addDetail("status", status);
    } catch (const Ezo&) {
        // A failed logout still ends the session locally.
        expireSessionCookies(server, port);
        throw;
    }
    expireSessionCookies(server, port);
}
