#pragma once

#include "platform/CertificateStore.h"
#include "platform/TlsClientContext.h"
#include "platform/TlsPeerCertificate.h"
#include "platform/TlsSocketBio.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ssl_st;

namespace platform {

// The client side of one TLS connection over a connected blocking TCP socket (not owned), in
// place of an SChannel context. One write is one TLS record and one send for up to 16384 bytes;
// reads hand out one record's application data at a time and say when a record carried none.
// Not for concurrent use: the caller serialises every call.
class TlsClientConnection {
public:
    enum class Handshake {
        Complete,
        // The server asks for a client certificate: choose one with useClientCertificate (or
        // none) and call handshake again.
        CertificateRequested,
        ReceiveFailed,  // socket error, time-out or end of stream (see socketError)
        SendFailed,     // see socketError
        ProtocolFailed, // alert, bad message, no common parameters (see failureText)
    };

    // Results of read besides a byte count.
    static constexpr int kClosed = 0;             // the server's close notification
    static constexpr int kFailed = -1;            // see socketError and failureText
    static constexpr int kNoApplicationData = -2; // a record without application data was handled
    static constexpr int kEndOfStream = -3;       // TCP ended between records, without notification

    // host names the server for SNI (not sent for an address) and for verifying its certificate.
    // Throws std::runtime_error when the TLS library cannot make a session.
    TlsClientConnection(std::shared_ptr<const TlsClientContext> context, int socket, const std::string& host);
    ~TlsClientConnection();
    TlsClientConnection(const TlsClientConnection&) = delete;
    TlsClientConnection& operator=(const TlsClientConnection&) = delete;

    Handshake handshake();
    // While the handshake asks for a certificate: the certificate authorities the server
    // accepts, as DER-encoded names (may be empty).
    std::vector<std::string> acceptableAuthorities() const;
    // The certificate (with its key and chain) to present; null presents none. The choice holds
    // for the rest of the connection, renegotiations included.
    void useClientCertificate(const CertificateStoreEntry* entry);

    // The server's certificate chain with the verdict of TlsClientContext::verifyServerChain for host.
    TlsPeerCertificate peerCertificate() const;
    std::string protocolVersion() const;

    // Returns length, or -1 (see socketError and failureText).
    int write(const void* data, int length);
    // Up to capacity bytes of application data, or one of the results above.
    int read(void* buffer, int capacity);
    // Bytes already taken from the socket and not yet handed out, decrypted or not.
    bool hasPendingData() const;
    // Sends the close notification; false when it could not be sent.
    bool shutdown();

    // Windows number of the last failed socket call of the session (10060: time-out), 0 none.
    uint32_t socketError() const;
    // The TLS library's reason for the last failure, "" when none.
    const std::string& failureText() const { return failure; }

private:
    static int certificateCallback(ssl_st* ssl, void* argument);
    int onCertificateRequest();
    void collectFailure();

    std::shared_ptr<const TlsClientContext> context;
    std::string host;
    TlsSocketBio bio;
    ssl_st* ssl;
    enum class Choice { Undecided, Requested, None, Chosen } choice = Choice::Undecided;
    CertificateStoreEntry chosen;
    std::string failure;
};

} // namespace platform
