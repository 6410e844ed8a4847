/*
 * Answers a file share's sign-on request through the server's tunnel helper with an empty username
 * and password and the given domain. A missing server or helper is logged and gives false.
 */
#include "base/log/Logger.h"
#include "qrtp/helper/QRTPTunnelHelper.h"
#include "qrtp/tunnel/AuthListener.h"
#include "session/hub/ProxyClient.h"

#include <vector>

namespace {

constexpr int kUsernameLocked = 0x1;
constexpr int kDomainLocked = 0x2;

} // namespace

bool ProxyClient::clearFileshareSSOUserset(ServerEntry* server, const std::string& domain, int flags) {
    if (server == nullptr || !server->helper) {
        LOG_INFO("Bad param: Invalid tunnel listener");
        return false;
    }
    // Flags of 3 set the last value for both username and domain; for the password it stays false.
    const std::vector<SSOField> fields = {
        {"username", "", false, (flags & kUsernameLocked) != 0},
        {"password", "", false, false},
        {"domain", domain, false, (flags & kDomainLocked) != 0},
    };
    return server->helper->sendSSOResponse(fields);
}
