#pragma once

#include "platform/tls/Certificate.h"

#include <cstdint>
#include <string>
#include <vector>

struct ssl_ctx_st;

namespace platform {

// The settings every TLS client connection shares, in place of the default SChannel
// credentials: TLS 1.2 or later, ciphers as the system configures them, and the trusted
// certificate authorities (the system's, plus any added). During the handshake
// verifyServerChain judges the server's certificate, before the client presents one of its own;
// the connection then lets its caller settle a certificate that failed.
class TlsClientContext {
public:
    // Throws std::runtime_error when the TLS library cannot make a context.
    TlsClientContext();
    ~TlsClientContext();
    TlsClientContext(const TlsClientContext&) = delete;
    TlsClientContext& operator=(const TlsClientContext&) = delete;

    // Trusts the certificate authorities of a PEM file too; false with the reason in error
    // when the file cannot be read or holds no certificate.
    bool addTrustedAuthorities(const std::string& pemFile, std::string& error);

    // Checks the chain a server sent (its own certificate first) for a connection to host (a
    // name or a dotted address): it must lead to a trusted authority, name the host, and the
    // server's certificate must carry no extended key usage or any of server authentication and
    // the two server-gated-crypto usages. Returns 0 or a kCertificate... result of
    // TlsPeerCertificate.h, with the reason in text.
    uint32_t verifyServerChain(const std::vector<Certificate>& chain, const std::string& host,
                               std::string& text) const;

    ssl_ctx_st* native() const { return context; }

private:
    ssl_ctx_st* context;
};

} // namespace platform
