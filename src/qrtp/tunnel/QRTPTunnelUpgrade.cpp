/*
 * Connects to an Access Point over TLS and switches the connection from HTTP to the tunnel
 * protocol. connect() chooses between a socket from connectThroughProxy and a direct one;
 * upgrade() then sends a GET with an Upgrade header, insists on status 101, stores the cookies
 * received and drains the body, so that the next byte read belongs to the tunnel. Failures are
 * thrown as Ezo.
 */
#include "base/log/Logger.h"
#include "base/text/StringUtilities.h"
#include "base/threads/ScopedLock.h"
#include "platform/net/SocketOptions.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/tls/SSLSocketNative.h"
#include "qrtp/tunnel/HttpResponse.h"
#include "qrtp/tunnel/QRTPTunnel.h"
#include "qrtp/tunnel/TunnelModuleState.h"

#include <cstdlib>
#include <memory>

namespace {

// The cookie pairs of the Set-Cookie lines, joined by "; "; empty when there are none.
std::string collectSetCookies(const HttpResponse& response) {
    std::string joined;
    for (const std::string& line : response.headers) {
        // The name, colon and blank take 12 characters, so "Set-Cookie: a=1; Path=/" gives "a=1".
        // Without a semicolon the computed count is huge and the pair runs to the end of the line.
        if (line.compare(0, 11, "Set-Cookie:") != 0 || line.size() <= 12)
            continue;
        // The whole name=value: the line is already bounded to 511 characters.
        const std::string pair = line.substr(12, line.find(';', 12) - 12);
        if (pair.empty())
            continue;
        if (!joined.empty())
            joined += "; ";
        joined += pair;
    }
    return joined;
}

// The value of the first Content-Length header, 0 when there is none.
long contentLength(const HttpResponse& response) {
    for (const std::string& line : response.headers) {
        if (startsWithNoCase(line, "Content-Length: ")) {
            const long length = std::strtol(line.c_str() + 16, nullptr, 10);
            return length > 0 ? length : 0;
        }
    }
    return 0;
}

void discardBody(SSLSocket* socket, long length) {
    char buffer[256];
    while (length > 0) {
        const int got = socket->recv(buffer, static_cast<int>(length < 256 ? length : 256));
        // A -2 leaves the count as it is and reads again; 0 or another negative value means the
        // body cannot be completed.
        if (got == -2)
            continue;
        if (got < 1)
            throw Ezo(qrtp::kConnectionError);
        length -= got;
    }
}

} // namespace

bool QRTPTunnel::upgrade(const std::string& host, uint16_t port, SSLSocket* socket) {
    if (socket->connect(host.c_str(), port) != 0)
        throw Ezo(qrtp::kCouldNotConnect);
    platform::setTcpNoDelay(socket->socket());

    std::string request = "GET /zo/tunnel HTTP/1.0\r\nHost: " + host;
    // 443 is the HTTPS default and is left out of Host; 8443 would be appended as ":8443".
    if (port != 443)
        request += ":" + std::to_string(port);
    request += "\r\nUser-Agent: " + getUserAgent() + "\r\nUpgrade: QRTP/1.1\r\nConnection: Upgrade\r\n";
    const std::string cookies = getCookies(host);
    if (!cookies.empty())
        request += "Cookie: " + cookies + "\r\n";
    request += "\r\n";

    const int sent = socket->send(request.data(), static_cast<int>(request.size()));
    if (sent < 0)
        throw Ezo(5030011);
    if (sent == 0)
        throw Ezo(qrtp::kConnectionError);

    const HttpResponse response = readHttpResponse(socket, -1);
    if (response.status != 101)
        throw Ezo(5030012).addDetail("response", response.status);

    const std::string received = collectSetCookies(response);
    // An answer without cookies keeps the ones already stored for this host.
    if (!received.empty())
        replaceCookies(host, received);
    discardBody(socket, contentLength(response));
    return true;
}

SSLSocket* QRTPTunnel::connect(const std::string& host, uint16_t port) {
    bool viaProxy;
    {
        // getChannelEngine calls connect with this lock already held, so the lock must let the
        // same thread take it again.
        ScopedLock guard(getModuleLock());
        viaProxy = tunnelModuleState().proxyConfigured;
    }
    // Owned here until the upgrade succeeds: a throw deletes the socket, a success hands it to the
    // caller.
    std::unique_ptr<SSLSocket> socket;
    if (viaProxy)
        socket = std::make_unique<SSLSocketNative>(clientCertListener, connectThroughProxy(host, port));
    else
        socket = std::make_unique<SSLSocketNative>(clientCertListener);
    try {
        upgrade(host, port, socket.get());
    } catch (const Ezo&) {
        LOG_DEBUG("Failed to connect to %s:%d", host.c_str(), static_cast<int>(port));
        throw;
    }
    return socket.release();
}
