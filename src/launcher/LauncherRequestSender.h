#pragma once

#include <functional>
#include <string>

class WinInetRequest;

// Sends a prepared request to the Access Point the way the launcher sends all of them (the
// launcher's own asks again after a certificate question); false when it could not be sent.
// headers: "Name: value" lines separated by CRLF.
using LauncherRequestSender =
    std::function<bool(WinInetRequest& request, const std::string& headers, const std::string& body)>;

// The header lines of the launcher's GET requests, in place of INTERNET_FLAG_NO_CACHE_WRITE |
// INTERNET_FLAG_PRAGMA_NOCACHE.
constexpr const char* kLauncherNoCacheHeaders = "Pragma: no-cache\r\nCache-Control: no-cache";

// Sends once, with the library's connect time-out.
bool sendLauncherRequestOnce(WinInetRequest& request, const std::string& headers, const std::string& body);
