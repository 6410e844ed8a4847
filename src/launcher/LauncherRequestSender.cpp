/*
 * Makes a single attempt and reports success when the request returns error 0.
 */
#include "launcher/LauncherRequestSender.h"

#include "sysint/http/WinInetRequest.h"

bool sendLauncherRequestOnce(WinInetRequest& request, const std::string& headers, const std::string& body) {
    return request.send(headers, body, 0).error == 0;
}
