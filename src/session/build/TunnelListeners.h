#pragma once

class ProxyClient;
class QRTPTunnel;

// The listener interfaces of the session controller a tunnel of a build is given.
namespace tunnel_listeners {
constexpr unsigned kAccept = 0x01;
constexpr unsigned kAlert = 0x02;
constexpr unsigned kAuth = 0x04;
constexpr unsigned kClientCert = 0x08;
constexpr unsigned kTunnel = 0x10;
// Every interface but kAccept, which asks the user about each connection.
constexpr unsigned kAllButAccept = kAlert | kAuth | kClientCert | kTunnel;
} // namespace tunnel_listeners

// Sets the chosen listeners to client and clears the others.
void attachTunnelListeners(QRTPTunnel& tunnel, ProxyClient& client, unsigned listeners);
