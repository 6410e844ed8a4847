#pragma once

#include "launcher/LauncherRequestSender.h"
#include "platform/http/HttpRequest.h"

#include <functional>
#include <string>

class DesktopDialogs;

// One send of a request; what the Access Point answered.
using LauncherSendOnce = std::function<platform::HttpResponse(
    WinInetRequest& request, const std::string& headers, const std::string& body)>;

// Sends the way the launcher sends its requests to the Access Point, with a connect time-out of
// 10 s. When the server's certificate fails a check, DlgCertValidation asks the user (it lets a
// certificate accepted earlier pass without asking); accepted, the request goes again, to a server
// that holds that certificate's key. Any other failure ends it. At most kMostSends sends, whatever
// the user answers. True when an answer came (any status); dialogs null: nobody is asked.
bool sendRequestWithRetry(WinInetRequest& request, const std::string& headers, const std::string& body,
                          DesktopDialogs* dialogs, const LauncherSendOnce& sendOnce);

// sendRequestWithRetry over real sends, as the launcher's steps take a sender.
LauncherRequestSender launcherRequestSender(DesktopDialogs* dialogs);

constexpr int kMostSends = 3;
