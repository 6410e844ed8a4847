#pragma once

#include "launcher/LauncherRequestSender.h"

#include <cstdint>
#include <string>

// Hands a scan result to the Access Point itself when nobody took it: POST "/zo/auth" with the
// text, undecoded, as a form. A 200 or 302 answer gives 0, with what the launcher keeps as its
// result in result: the 302's Location, or "reload". Any other answer, a failed request or a
// protocol other than "https": 6040003. Redirects are never followed.
int postScanResult(const std::string& host, uint16_t port, const std::string& protocol,
                   const std::string& text, std::string& result,
                   const LauncherRequestSender& send = sendLauncherRequestOnce);
