#include "base/threads/ScopedLock.h"
#include "platform/files/SecureWipe.h"
#include "qrtp/tunnel/ProxyAuthListener.h"
#include "qrtp/tunnel/QRTPTunnel.h"
#include "qrtp/tunnel/TunnelModuleState.h"
#include "session/hub/ProxyClient.h"
#include "sysint/http/WinInetProxyCredentials.h"

#include <string>

// The tunnels and the HTTPS requests answer a proxy with the same credentials: what the user
// gave for the tunnels is copied to the requests.
void promptProxyCredentials(int schemes, const char* realm) {
    if (!requestProxyCredentials(ProxyAuthListener::getInstance(), schemes, realm))
        return;
    std::string user;
    std::string password;
    std::string domain;
    {
        ScopedLock guard(QRTPTunnel::getModuleLock());
        const ProxyCredentials& credentials = tunnelModuleState().credentials;
        user = credentials.getUsername();
        password = credentials.getPassword();
        domain = credentials.getDomain();
    }
    WinInetProxyCredentials::set(user, password, domain);
    platform::secureWipe(password);
}
