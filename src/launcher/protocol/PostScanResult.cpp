/*
 * Posts the scan text through the given sender and turns the answer into a return code and a
 * result string. The protocol is checked before a request is built, and result is written on
 * success alone.
 */
#include "launcher/protocol/PostScanResult.h"

#include "launcher/LauncherErrors.h"
#include "sysint/http/WinInetRequest.h"

#include <optional>

namespace {

constexpr int kStatusOk = 200;
constexpr int kStatusFound = 302;

} // namespace

int postScanResult(const std::string& host, uint16_t port, const std::string& protocol,
                   const std::string& text, std::string& result, const LauncherRequestSender& send) {
    if (protocol != "https")
        return launcher::kAccessPointRequestFailed;
    WinInetRequest request("POST", host, port, "/zo/auth", "Tarnhollow ZAR Launcher");
    if (!send(
            request,
            "Content-Type: application/x-www-form-urlencoded\r\nPragma: no-cache\r\nCache-Control: no-cache",
            text))
        return launcher::kAccessPointRequestFailed;
    const int status = request.response().status;
    if (status != kStatusOk && status != kStatusFound)
        return launcher::kAccessPointRequestFailed;
    // A 302 whose Location is missing or empty ends as "reload", just like a 200; a Location sent
    // with a 200 is not looked at.
    const std::optional<std::string> location =
        status == kStatusFound ? request.header("Location") : std::nullopt;
    result = location && !location->empty() ? *location : "reload";
    return 0;
}
