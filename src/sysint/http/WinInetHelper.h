#pragma once

#include <string>

class WinInetRequest;

// Sends a prepared HTTPS request with the proxy credentials and reports certificate errors; the
// session controller's logout request uses it.
class WinInetHelper {
public:
    // Sends the request once (connect time-out timeoutSeconds, 0 for the library's) and returns the
    // HTTP status (407: the proxy wants credentials). Throws Ezo 5030041 when the request could not
    // be sent or answered; a certificate error is shown first and never retried with weaker checks.
    // headers: "Name:value" lines separated by CRLF.
    static int sendRequest(WinInetRequest& request, int timeoutSeconds, const std::string& headers = "");
    // 2 when any Proxy-Authenticate header of the last answer offers NTLM, else 1.
    static int GetProxyAuthScheme(const WinInetRequest& request);
};
