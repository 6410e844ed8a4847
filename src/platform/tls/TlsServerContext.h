#pragma once

#include <string>

struct ssl_ctx_st;

namespace platform {

// The settings of a TLS server (the test Access Point): its certificate chain and key, and
// whether it asks clients for a certificate.
class TlsServerContext {
public:
    // certificateChainPemFile holds the server's certificate, then any intermediates; keyPemFile
    // its private key. Throws std::runtime_error with the reason when either cannot be used.
    TlsServerContext(const std::string& certificateChainPemFile, const std::string& keyPemFile);
    ~TlsServerContext();
    TlsServerContext(const TlsServerContext&) = delete;
    TlsServerContext& operator=(const TlsServerContext&) = delete;

    // Asks every later client for a certificate (not requiring one) and lists the certificate
    // authorities of caPemFile as the acceptable ones; an empty path asks with an empty list.
    // A client certificate is accepted whatever its chain; TlsServerConnection tells whether it
    // verified against these authorities. Throws std::runtime_error when the file cannot be read.
    void requestClientCertificate(const std::string& caPemFile);

    ssl_ctx_st* native() const { return context; }

private:
    ssl_ctx_st* context;
};

} // namespace platform
