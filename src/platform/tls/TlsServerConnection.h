#pragma once

#include "platform/net/EventWaker.h"
#include "platform/tls/TlsServerContext.h"
#include "platform/tls/TlsSocketBio.h"

#include <string>

struct ssl_st;

namespace platform {

// The server side of one TLS connection over an accepted TCP socket (not owned; the caller
// closes it after this object is gone). Not for concurrent use: one thread at a time, e.g. wait
// for readability with poll on fd() (and pending()) and then read, all under the caller's lock.
class TlsServerConnection {
public:
    // Throws std::runtime_error when the TLS library cannot make a session.
    TlsServerConnection(TlsServerContext& context, int fd);
    ~TlsServerConnection();
    TlsServerConnection(const TlsServerConnection&) = delete;
    TlsServerConnection& operator=(const TlsServerConnection&) = delete;

    // Runs the whole handshake within timeoutMs milliseconds (negative: without limit); false
    // on failure, time-out or when waker (may be null) is signalled (see failureText). The socket
    // is left blocking or not as it was found.
    bool handshake(int timeoutMs, const EventWaker* waker = nullptr);

    // Application data: >0 bytes, 0 when the client closed (notification or end of stream),
    // -1 on an error; -2 only on a socket the caller made non-blocking, when nothing is there.
    int read(void* buffer, int capacity);
    // Bytes received and not yet handed out.
    bool pending() const;
    // Writes everything (records of at most 16384 bytes): length, or -1.
    int write(const void* data, int length);
    // Sends a TLS 1.3 key update now (not asking the client to update its own); false when the
    // connection is not TLS 1.3 or the update could not be sent.
    bool sendKeyUpdate();
    // Sends the close notification.
    void shutdown();

    // The client certificate's subject (RFC 2253 form), "" when the client sent none.
    std::string peerCertificateSubject() const;
    // A client certificate was sent and verified against the authorities of
    // TlsServerContext::requestClientCertificate.
    bool peerCertificateVerified() const;
    std::string protocolVersion() const;
    const std::string& failureText() const { return failure; }
    int fd() const { return socket; }

private:
    void collectFailure(const char* step);

    int socket;
    TlsSocketBio bio;
    ssl_st* ssl;
    std::string failure;
};

} // namespace platform
