#include "platform/tls/TlsClientConnection.h"

#include "platform/system/SystemError.h"
#include "platform/tls/TlsSupport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace platform {

namespace {

constexpr size_t kReadAheadBytes = 64 * 1024;

} // namespace

TlsClientConnection::TlsClientConnection(std::shared_ptr<const TlsClientContext> context, int socket,
                                         const std::string& host)
    : context(std::move(context)), host(host), bio(socket), ssl(SSL_new(this->context->native())) {
    BIO* transport = ssl != nullptr ? bio.create() : nullptr;
    if (transport == nullptr) {
        const std::string reason = takeOpenSslErrors();
        SSL_free(ssl);
        throw std::runtime_error("TLS session: " + reason);
    }
    SSL_set_bio(ssl, transport, transport);
    SSL_set_app_data(ssl, this); // for verifyCallback
    SSL_set_cert_cb(ssl, &TlsClientConnection::certificateCallback, this);
    // Server Name Indication names hosts only, never addresses (RFC 6066).
    if (!host.empty() && host.size() <= 255 && !isAddressLiteral(host))
        SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set_connect_state(ssl);
}

TlsClientConnection::~TlsClientConnection() {
    SSL_free(ssl);
}

TlsClientConnection::Handshake TlsClientConnection::handshake() {
    bio.clearErrors();
    failure.clear();
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl);
    if (result == 1) {
        // A certificate request in a later renegotiation gets the answer given now: none.
        if (choice == Choice::Undecided || choice == Choice::Requested)
            choice = Choice::None;
        return Handshake::Complete;
    }
    const int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_RETRY_VERIFY && serverState == ServerState::Judged)
        return Handshake::ServerCertificateReceived;
    if (error == SSL_ERROR_WANT_X509_LOOKUP && choice == Choice::Requested)
        return Handshake::CertificateRequested;
    collectFailure();
    if (serverState == ServerState::Refused)
        return Handshake::CertificateRefused;
    if (bio.lastWriteError() != 0)
        return Handshake::SendFailed;
    if (bio.lastReadError() != 0 || bio.endOfStream() || error != SSL_ERROR_SSL)
        return Handshake::ReceiveFailed;
    return Handshake::ProtocolFailed;
}

void TlsClientConnection::decideServerCertificate(ServerDecision chosenDecision) {
    decision = chosenDecision;
}

int TlsClientConnection::verifyCallback(x509_store_ctx_st* store, void*) {
    auto* session =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* connection =
        session != nullptr ? static_cast<TlsClientConnection*>(SSL_get_app_data(session)) : nullptr;
    if (connection == nullptr) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    return connection->onServerCertificate(store);
}

// Leaves the handshake once with the verdict, so that the caller can ask its listener outside the
// TLS library before anything of the client's, its certificate above all, is sent.
int TlsClientConnection::onServerCertificate(x509_store_ctx_st* store) {
    switch (serverState) {
    case ServerState::Unjudged:
        server = judge(store);
        serverState = ServerState::Judged;
        // With this the library leaves the handshake on success, and asks again when resumed.
        if (SSL_set_retry_verify(ssl))
            return 1;
        serverState = ServerState::Refused;
        break;
    case ServerState::Judged:
        serverState = decision == ServerDecision::Override ||
                              (decision == ServerDecision::FollowVerdict && server.verified())
                          ? ServerState::Accepted
                          : ServerState::Refused;
        break;
    case ServerState::Accepted: {
        // A renegotiation: the accepted certificate stays accepted, another one must pass every
        // check.
        TlsPeerCertificate again = judge(store);
        if (!(again.certificate() == server.certificate())) {
            if (!again.verified())
                serverState = ServerState::Refused;
            server = std::move(again);
        }
        break;
    }
    case ServerState::Refused:
        break;
    }
    if (serverState == ServerState::Refused) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
        return 0;
    }
    return 1;
}

TlsPeerCertificate TlsClientConnection::judge(x509_store_ctx_st* store) const {
    std::vector<Certificate> chain;
    X509* own = X509_STORE_CTX_get0_cert(store);
    if (own != nullptr)
        chain.push_back(Certificate::share(own));
    // The certificates the server sent, its own among them.
    const STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store);
    for (int i = 0; sent != nullptr && i < sk_X509_num(sent); ++i) {
        if (sk_X509_value(sent, i) != own)
            chain.push_back(Certificate::share(sk_X509_value(sent, i)));
    }
    std::string text;
    const uint32_t status = context->verifyServerChain(chain, host, text);
    return TlsPeerCertificate(std::move(chain), status, std::move(text));
}

int TlsClientConnection::certificateCallback(ssl_st*, void* argument) {
    return static_cast<TlsClientConnection*>(argument)->onCertificateRequest();
}

int TlsClientConnection::onCertificateRequest() {
    switch (choice) {
    case Choice::Undecided:
        // Nothing of the client's identity goes to a server that has not been accepted.
        if (serverState != ServerState::Accepted) {
            choice = Choice::None;
            return 1;
        }
        // Leave the handshake so that the caller chooses outside the TLS library.
        choice = Choice::Requested;
        return -1;
    case Choice::Requested: // asked again without an answer: none
        choice = Choice::None;
        return 1;
    case Choice::None:
        return 1;
    case Choice::Chosen:
        break;
    }
    if (SSL_use_certificate(ssl, chosen.certificate.native()) != 1 ||
        SSL_use_PrivateKey(ssl, chosen.key.get()) != 1 || SSL_check_private_key(ssl) != 1 ||
        SSL_clear_chain_certs(ssl) != 1)
        return 0;
    for (const Certificate& intermediate : chosen.chain) {
        if (SSL_add1_chain_cert(ssl, intermediate.native()) != 1)
            return 0;
    }
    return 1;
}

std::vector<std::string> TlsClientConnection::acceptableAuthorities() const {
    std::vector<std::string> names;
    const STACK_OF(X509_NAME)* list = SSL_get_client_CA_list(ssl);
    for (int i = 0; list != nullptr && i < sk_X509_NAME_num(list); ++i) {
        unsigned char* der = nullptr;
        const int size = i2d_X509_NAME(sk_X509_NAME_value(list, i), &der);
        if (size > 0)
            names.emplace_back(reinterpret_cast<const char*>(der), static_cast<size_t>(size));
        OPENSSL_free(der);
    }
    return names;
}

void TlsClientConnection::useClientCertificate(const CertificateStoreEntry* entry) {
    if (entry != nullptr && !entry->certificate.empty() && entry->key) {
        chosen = *entry;
        choice = Choice::Chosen;
    } else {
        chosen = CertificateStoreEntry();
        choice = Choice::None;
    }
}

std::string TlsClientConnection::protocolVersion() const {
    return SSL_get_version(ssl);
}

int TlsClientConnection::write(const void* data, int length) {
    if (data == nullptr || length < 0)
        return kFailed;
    if (length == 0)
        return 0;
    bio.clearErrors();
    failure.clear();
    ERR_clear_error();
    size_t written = 0;
    const int result = SSL_write_ex(ssl, data, static_cast<size_t>(length), &written);
    if (result == 1)
        return static_cast<int>(written);
    if (wouldBlock(SSL_get_error(ssl, result)))
        return kWouldBlock;
    collectFailure();
    return kFailed;
}

void TlsClientConnection::setNonBlocking(bool value) {
    nonBlocking = value;
    bio.setNonBlocking(value);
    // Part of a write may go, and a write repeated after kWouldBlock may come from another buffer
    // holding the same bytes.
    constexpr long kModes = SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER;
    if (value)
        SSL_set_mode(ssl, kModes);
    else
        SSL_clear_mode(ssl, kModes);
    // A non-blocking reader waits with poll and asks hasPendingData, so a read may take more
    // than one record: a busy connection costs a system call per few records, not two per record.
    // Read ahead below the library rather than in it: the library's own read-ahead moves all it
    // holds to the front of its buffer at every read, so a stream of tiny records would cost the
    // whole buffer per record.
    bio.setReadAhead(value ? kReadAheadBytes : 0);
}

bool TlsClientConnection::wouldBlock(int error) {
    if (!nonBlocking || (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE))
        return false;
    wantWrite = error == SSL_ERROR_WANT_WRITE;
    return true;
}

int TlsClientConnection::read(void* buffer, int capacity) {
    if (buffer == nullptr || capacity <= 0)
        return kFailed;
    bio.clearErrors();
    failure.clear();
    ERR_clear_error();
    size_t got = 0;
    const int result = SSL_read_ex(ssl, buffer, static_cast<size_t>(capacity), &got);
    if (result == 1)
        return static_cast<int>(got);
    const int error = SSL_get_error(ssl, result);
    if (wouldBlock(error))
        return kWouldBlock;
    switch (error) {
    case SSL_ERROR_ZERO_RETURN:
        return kClosed;
    case SSL_ERROR_WANT_READ:
        // The socket is blocking and a time-out is a failure of the transport, so the library
        // asks to read again only after a record that held no application data.
        return kNoApplicationData;
    default:
        break;
    }
    collectFailure();
    if (bio.endOfStream() && bio.lastReadError() == 0 && bio.atRecordBoundary())
        return kEndOfStream;
    return kFailed;
}

bool TlsClientConnection::hasPendingData() const {
    return SSL_pending(ssl) > 0 || SSL_has_pending(ssl) == 1 || bio.buffered() > 0;
}

bool TlsClientConnection::shutdown() {
    bio.clearErrors();
    failure.clear();
    ERR_clear_error();
    if (SSL_is_init_finished(ssl) != 1) {
        failure = "no TLS session to end";
        return false;
    }
    if (SSL_shutdown(ssl) >= 0)
        return true;
    collectFailure();
    return false;
}

uint32_t TlsClientConnection::socketError() const {
    return bio.lastWriteError() != 0 ? bio.lastWriteError() : bio.lastReadError();
}

void TlsClientConnection::collectFailure() {
    failure = takeOpenSslErrors();
    if (failure.empty() && socketError() != 0)
        failure = windowsErrorMessage(socketError());
    if (failure.empty() && bio.endOfStream())
        failure = "the server closed the connection";
}

} // namespace platform
