/*
 * Builds an SSL_CTX for the server side of TLS from a PEM chain and key, and can make it ask
 * clients for a certificate. The object owns the context from constructor to destructor. Each
 * failure is thrown as a std::runtime_error that carries the library's queued errors.
 */
#include "platform/tls/TlsServerContext.h"

#include "platform/tls/TlsSupport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <stdexcept>

namespace platform {

namespace {

std::runtime_error failure(const std::string& step) {
    return std::runtime_error(step + ": " + takeOpenSslErrors());
}

// Takes any client certificate; the connection reports whether it verified.
int acceptAnyClient(int, X509_STORE_CTX*) {
    return 1;
}

} // namespace

TlsServerContext::TlsServerContext(const std::string& certificateChainPemFile, const std::string& keyPemFile)
    : context(SSL_CTX_new(TLS_server_method())) {
    if (context == nullptr)
        throw failure("SSL_CTX_new");
    if (SSL_CTX_use_certificate_chain_file(context, certificateChainPemFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, keyPemFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        const std::runtime_error error = failure("server certificate " + certificateChainPemFile);
        // The destructor does not run when a constructor throws, so the context is freed here.
        SSL_CTX_free(context);
        throw error;
    }
}

TlsServerContext::~TlsServerContext() {
    SSL_CTX_free(context);
}

void TlsServerContext::requestClientCertificate(const std::string& caPemFile) {
    STACK_OF(X509_NAME)* names = nullptr;
    if (caPemFile.empty()) {
        names = sk_X509_NAME_new_null();
    } else {
        names = SSL_load_client_CA_file(caPemFile.c_str());
        if (names == nullptr || SSL_CTX_load_verify_locations(context, caPemFile.c_str(), nullptr) != 1) {
            // names is null when the file gave no list; sk_X509_NAME_pop_free accepts that.
            sk_X509_NAME_pop_free(names, X509_NAME_free);
            throw failure("client certificate authorities " + caPemFile);
        }
    }
    if (names == nullptr)
        throw failure("client certificate authorities");
    // The context takes ownership of names, so it is not freed here.
    SSL_CTX_set_client_CA_list(context, names);
    // Without SSL_VERIFY_FAIL_IF_NO_PEER_CERT a client that sends no certificate still connects.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &acceptAnyClient);
}

} // namespace platform
