#pragma once

#include "platform/tls/CertificateStore.h"
#include "platform/tls/TlsClientContext.h"
#include "platform/tls/TlsPeerCertificate.h"
#include "platform/tls/TlsSocketBio.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ssl_st;
struct x509_store_ctx_st;

namespace platform {

// The client side of one TLS connection over a connected TCP socket (not owned), in place of an
// SChannel context. One write is one TLS record and one send for up to 16384 bytes; reads hand out
// one record's application data at a time and say when a record carried none. Blocking until
// setNonBlocking: then reads and writes say when they would block, writes may take part of their
// bytes, and reads take whatever the socket holds at once (several records per system call).
// Not for concurrent use: the caller serialises every call.
class TlsClientConnection {
public:
    enum class Handshake {
        Complete,
        // The server's certificate has been judged (see peerCertificate) and nothing of the
        // client's has been sent: settle it with decideServerCertificate and call handshake
        // again.
        ServerCertificateReceived,
        // The server asks for a client certificate: choose one with useClientCertificate (or
        // none) and call handshake again.
        CertificateRequested,
        ReceiveFailed,      // socket error, time-out or end of stream (see socketError)
        SendFailed,         // see socketError
        ProtocolFailed,     // alert, bad message, no common parameters (see failureText)
        CertificateRefused, // the server's certificate was refused; the server got an alert
    };

    // How the caller settles the server's certificate while the handshake waits on it.
    enum class ServerDecision {
        FollowVerdict, // go on only when every check passed; also when the caller says nothing
        Refuse,
        Override, // go on even though a check failed
    };

    // Results of read besides a byte count.
    static constexpr int kClosed = 0;             // the server's close notification
    static constexpr int kFailed = -1;            // see socketError and failureText
    static constexpr int kNoApplicationData = -2; // a record without application data was handled
    static constexpr int kEndOfStream = -3;       // TCP ended between records, without notification
    // Non-blocking only, of read and write: wait for the socket as wantsWrite says, then repeat
    // the call (a write with the same bytes).
    static constexpr int kWouldBlock = -4;

    // host names the server for SNI (not sent for an address) and for verifying its certificate.
    // Throws std::runtime_error when the TLS library cannot make a session.
    TlsClientConnection(std::shared_ptr<const TlsClientContext> context, int socket, const std::string& host);
    ~TlsClientConnection();
    TlsClientConnection(const TlsClientConnection&) = delete;
    TlsClientConnection& operator=(const TlsClientConnection&) = delete;

    Handshake handshake();
    // While the handshake waits on the server's certificate.
    void decideServerCertificate(ServerDecision decision);
    // While the handshake asks for a certificate: the certificate authorities the server
    // accepts, as DER-encoded names (may be empty).
    std::vector<std::string> acceptableAuthorities() const;
    // The certificate (with its key and chain) to present; null presents none. The choice holds
    // for the rest of the connection, renegotiations included.
    void useClientCertificate(const CertificateStoreEntry* entry);

    // The server's certificate chain with the verdict of TlsClientContext::verifyServerChain for
    // host, once the handshake has received it.
    const TlsPeerCertificate& peerCertificate() const { return server; }
    std::string protocolVersion() const;

    // Blocking: returns length, or -1 (see socketError and failureText). Non-blocking: the bytes
    // taken (possibly fewer than length), kWouldBlock or -1.
    int write(const void* data, int length);
    // Up to capacity bytes of application data, or one of the results above.
    int read(void* buffer, int capacity);
    // Switches to non-blocking use; the caller has made the socket non-blocking too.
    void setNonBlocking(bool value);
    // After kWouldBlock: true when the TLS library waits for room to send, false when it waits
    // for data (also during a write, as in a renegotiation).
    bool wantsWrite() const { return wantWrite; }
    // Bytes already taken from the socket and not yet handed out, decrypted or not.
    bool hasPendingData() const;
    // Sends the close notification; false when it could not be sent.
    bool shutdown();

    // Windows number of the last failed socket call of the session (10060: time-out), 0 none.
    uint32_t socketError() const;
    // The TLS library's reason for the last failure, "" when none.
    const std::string& failureText() const { return failure; }

    // The TLS library's hook for judging the server's certificate during the handshake, in place
    // of its own checks; TlsClientContext installs it.
    static int verifyCallback(x509_store_ctx_st* store, void* argument);

private:
    static int certificateCallback(ssl_st* ssl, void* argument);
    int onServerCertificate(x509_store_ctx_st* store);
    TlsPeerCertificate judge(x509_store_ctx_st* store) const;
    int onCertificateRequest();
    void collectFailure();
    // Non-blocking: the library waits for the socket (and wantWrite says for what).
    bool wouldBlock(int error);

    std::shared_ptr<const TlsClientContext> context;
    std::string host;
    bool nonBlocking = false;
    bool wantWrite = false; // what the last kWouldBlock waits for
    TlsSocketBio bio;
    ssl_st* ssl;
    // Judged: the handshake waits for decideServerCertificate.
    enum class ServerState { Unjudged, Judged, Accepted, Refused } serverState = ServerState::Unjudged;
    ServerDecision decision = ServerDecision::FollowVerdict;
    TlsPeerCertificate server;
    enum class Choice { Undecided, Requested, None, Chosen } choice = Choice::Undecided;
    CertificateStoreEntry chosen;
    std::string failure;
};

} // namespace platform
