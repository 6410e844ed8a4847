/*
 * Turns a bit mask into the five listener slots of a tunnel. Each call writes every slot, so a
 * later call replaces the earlier choice instead of adding to it: kAlert | kAuth (0x06) leaves the
 * other three null.
 */
#include "session/build/TunnelListeners.h"

#include "qrtp/tunnel/QRTPTunnel.h"
#include "session/hub/ProxyClient.h"

void attachTunnelListeners(QRTPTunnel& tunnel, ProxyClient& client, unsigned listeners) {
    using namespace tunnel_listeners;
    tunnel.setAcceptListener((listeners & kAccept) != 0 ? &client : nullptr);
    tunnel.setAlertListener((listeners & kAlert) != 0 ? &client : nullptr);
    tunnel.setAuthListener((listeners & kAuth) != 0 ? &client : nullptr);
    tunnel.setClientCertListener((listeners & kClientCert) != 0 ? &client : nullptr);
    tunnel.setQRTPTunnelListener((listeners & kTunnel) != 0 ? &client : nullptr);
}
