/*
 * Sets up the OpenSSL context that client connections share and decides whether the chain a server
 * sent is acceptable for a host. The constructor routes certificate checking to
 * TlsClientConnection::verifyCallback, while verifyServerChain runs its own X509_verify_cert
 * against the certificate store of the same context. Authorities loaded by addTrustedAuthorities
 * go into that store, so they count in checks made afterwards. verifyServerChain stops at the
 * first failed step, from missing input through chain and name to key usage, and returns one
 * status with one text.
 */
#include "platform/tls/TlsClientContext.h"
#include "platform/tls/TlsPeerCertificate.h"

#include "platform/tls/TlsClientConnection.h"
#include "platform/tls/TlsSupport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace platform {

namespace {

// The dialog codes of the certificate checks that failed.
uint32_t statusOfVerifyError(int error) {
    // Several library errors share one code: a certificate that is not valid yet gives
    // kCertificateExpired, a self-signed server certificate gives kCertificateUntrustedRoot.
    switch (error) {
    case X509_V_OK:
        return kCertificateValid;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return kCertificateExpired;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return kCertificateNameMismatch;
    case X509_V_ERR_INVALID_PURPOSE:
        return kCertificateWrongUsage;
    case X509_V_ERR_CERT_REVOKED:
        return kCertificateRevoked;
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        return kCertificatePathLength;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
        return kCertificateCritical;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_INVALID_NON_CA:
        return kCertificateRole;
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return kCertificateMalformed;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return kCertificateUntrustedRoot;
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
        return kCertificateChaining;
    // An error without a case of its own still counts as a failure, never as 0.
    default:
        return kCertificateTrustFailure;
    }
}

struct StoreContextFree {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
// Frees the stack alone, not the certificates in it, which still belong to the chain passed in.
struct StackFree {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};

} // namespace

TlsClientContext::TlsClientContext() : context(SSL_CTX_new(TLS_client_method())) {
    if (context == nullptr)
        throw std::runtime_error("SSL_CTX_new: " + takeOpenSslErrors());
    // The server's certificate is judged during the handshake by our own checks
    // (verifyServerChain), before the client says who it is; a server that fails them gets no
    // further unless the connection's caller accepts it.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // The context serves many connections, so the argument stays null and the callback has to find
    // its connection through the store context.
    SSL_CTX_set_cert_verify_callback(context, &TlsClientConnection::verifyCallback, nullptr);
    // A read reports a record without application data (session tickets, key updates) to the
    // caller instead of waiting for the next record.
    SSL_CTX_clear_mode(context, SSL_MODE_AUTO_RETRY);
    const char* failed = SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ? "TLS 1.2 at least"
                         : SSL_CTX_set_default_verify_paths(context) != 1            ? "system trust store"
                                                                                     : nullptr;
    if (failed != nullptr) {
        const std::string reason = takeOpenSslErrors();
        // The destructor does not run when the constructor throws, so the context is freed here,
        // after the reason has been taken.
        SSL_CTX_free(context);
        throw std::runtime_error(std::string(failed) + ": " + reason);
    }
}

TlsClientContext::~TlsClientContext() {
    SSL_CTX_free(context);
}

bool TlsClientContext::addTrustedAuthorities(const std::string& pemFile, std::string& error) {
    // Leftovers from earlier library calls on this thread would otherwise end up in error.
    ERR_clear_error();
    if (SSL_CTX_load_verify_locations(context, pemFile.c_str(), nullptr) == 1)
        return true;
    error = takeOpenSslErrors();
    return false;
}

uint32_t TlsClientContext::verifyServerChain(const std::vector<Certificate>& chain, const std::string& host,
                                             std::string& text) const {
    text.clear();
    if (chain.empty() || chain.front().empty()) {
        text = "the server sent no certificate";
        return kCertificateNoPrincipal;
    }
    if (host.empty()) {
        text = "no host name to check the certificate against";
        return kCertificateNoPrincipal;
    }
    // check borrows this stack, so untrusted is declared first and therefore destroyed last.
    std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
    std::unique_ptr<X509_STORE_CTX, StoreContextFree> check(X509_STORE_CTX_new());
    if (!untrusted || !check) {
        text = "out of memory";
        return kCertificateTrustFailure;
    }
    // Index 0 is the certificate being checked. The others only help to build a path; being sent
    // by the server makes none of them trusted.
    for (size_t i = 1; i < chain.size(); ++i) {
        if (!chain[i].empty())
            sk_X509_push(untrusted.get(), chain[i].native());
    }
    if (X509_STORE_CTX_init(check.get(), SSL_CTX_get_cert_store(context), chain.front().native(),
                            untrusted.get()) != 1 ||
        X509_STORE_CTX_set_default(check.get(), "ssl_server") != 1) {
        text = takeOpenSslErrors();
        return kCertificateTrustFailure;
    }
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(check.get());
    // The library compares an address with the certificate's address entries and a name with its
    // name entries, so the kind must be settled before X509_verify_cert runs. Length 0 lets the
    // library measure the name.
    const bool named = isAddressLiteral(host) ? X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) == 1
                                              : X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), 0) == 1;
    if (!named) {
        text = "unusable host name";
        return kCertificateNameMismatch;
    }
    ERR_clear_error();
    const int verified = X509_verify_cert(check.get());
    const int error = X509_STORE_CTX_get_error(check.get());
    // This check can run inside a handshake, where SSL_get_error looks at the thread's error
    // queue, so nothing may be left there.
    ERR_clear_error();
    if (verified != 1 || error != X509_V_OK) {
        text = X509_verify_cert_error_string(error);
        // X509_V_OK would map to 0, so a check that failed without naming an error becomes a
        // general trust failure.
        return error == X509_V_OK ? kCertificateTrustFailure : statusOfVerifyError(error);
    }
    // The server's own certificate must allow server authentication, through any of the usages
    // older servers carry for it.
    if (!chain.front().allowsAnyUsage(
            {kServerAuthenticationUsage, kServerGatedCryptoUsage, kNetscapeServerGatedCryptoUsage})) {
        text = "the certificate is not meant for server authentication";
        return kCertificateWrongUsage;
    }
    return kCertificateValid;
}

} // namespace platform
