#pragma once

#include <functional>
#include <string>

class WinInetRequest;

// Sends a prepared request to the Access Point the way the launcher sends all of them (the
// launcher's own asks again after a certificate question); false when it could not be sent.
// headers: "Name: value" lines separated by CRLF.
using LauncherRequestSender =
    std::function<bool(WinInetRequest& request, const std::string& headers, const std::string& body)>;

// Sends once, with the library's connect time-out.
bool sendLauncherRequestOnce(WinInetRequest& request, const std::string& headers, const std::string& body);
