#pragma once

#include "platform/tls/TlsPeerCertificate.h"

// The listener's answer about a server's certificate. Only an explicit acceptance lets a
// certificate that failed a check through; anything less keeps the socket's own verdict.
enum class ServerCertificateAnswer {
    Refuse,               // end the connection (Ezo 666), whatever the verdict
    AcceptIfVerified,     // go on only when every check passed
    AcceptDespiteFailure, // go on even though a check failed: the user accepted this certificate
};

// Answers the TLS socket's questions about certificates, on the thread that opens the
// connection.
class ClientCertListener {
public:
    virtual ~ClientCertListener() = default;

    // The server asks for a client certificate: names lists the friendly names of the usable
    // certificates of the user's store, in name order, ended by a null entry. Returns one of
    // those pointers, or null to present none.
    virtual const char16_t* chooseClientCertificate(const char16_t* const* names) = 0;

    // Whether to go on with this server, asked during the handshake before any client
    // certificate is chosen: certificate holds the chain the server sent and the socket's own
    // verdict on it for host (verificationStatus 0 when the chain is trusted, names host and
    // allows server authentication). flags are the certificate checks the caller may ignore; the
    // socket passes 0.
    virtual ServerCertificateAnswer validateServerCertificate(const platform::TlsPeerCertificate& certificate,
                                                              const char* host, int flags) = 0;
};
