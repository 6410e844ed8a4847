/*
 * Looks up the machine's proxy for a host and hands it to the tunnel, split at the first colon
 * into host and port; when none is found, the tunnel's setting stays as it was.
 */
#include "base/ezo/Ezo.h"
#include "qrtp/tunnel/QRTPTunnel.h"
#include "session/SessionErrors.h"
#include "session/hub/ProxyClient.h"

#include <cstdlib>
#include <string>

namespace {

constexpr size_t kMaxProxyText = 255;

} // namespace

void ProxyClient::applyMachineProxy(const char* host) {
    std::string proxy;
    if (!services.detectProxy(host, proxy))
        return;
    const size_t colon = proxy.find(':');
    if (colon == std::string::npos || proxy.size() > kMaxProxyText)
        throw Ezo(session::kInvalidProxyFormat);
    const int port = std::atoi(proxy.c_str() + colon + 1);
    QRTPTunnel::setProxy(proxy.substr(0, colon), static_cast<uint16_t>(port));
}
