/*
 * Runs the server side of a TLS session, with the library reaching the socket through the
 * TlsSocketBio. The handshake comes first and makes the socket non-blocking for its own duration,
 * so that it can keep a deadline and be woken; reads and writes then use the socket in the mode
 * the caller gave it. Every call that moves data first clears the thread's OpenSSL errors and
 * those of the BIO, because SSL_get_error and collectFailure would otherwise report an earlier
 * failure.
 */
#include "platform/tls/TlsServerConnection.h"

#include "platform/net/Socket.h"
#include "platform/system/SystemError.h"
#include "platform/tls/Certificate.h"
#include "platform/tls/TlsSupport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <stdexcept>

namespace platform {

TlsServerConnection::TlsServerConnection(TlsServerContext& context, int fd)
    : socket(fd), bio(fd), ssl(SSL_new(context.native())) {
    BIO* transport = ssl != nullptr ? bio.create() : nullptr;
    if (transport == nullptr) {
        const std::string reason = takeOpenSslErrors();
        SSL_free(ssl);
        throw std::runtime_error("TLS session: " + reason);
    }
    // One BIO serves both directions and now belongs to the session, so SSL_free releases it too.
    SSL_set_bio(ssl, transport, transport);
    // Several records per receive: a busy client costs a system call per few records, not two per
    // record. pending() sees what is read ahead.
    SSL_set_read_ahead(ssl, 1);
    // A full record holds 16384 bytes plus its header and protection, so 65536 bytes take three
    // full records and part of a fourth.
    SSL_set_default_read_buffer_len(ssl, 64 * 1024);
    SSL_set_accept_state(ssl);
}

TlsServerConnection::~TlsServerConnection() {
    SSL_free(ssl);
}

bool TlsServerConnection::handshake(int timeoutMs, const EventWaker* waker) {
    using Steady = std::chrono::steady_clock;
    const int flags = fcntl(socket, F_GETFL);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) {
        failure = "the socket cannot be used";
        return false;
    }
    bio.setNonBlocking(true);
    const bool forever = timeoutMs < 0;
    // Fixed once, so that all waits of the handshake share one limit instead of each starting
    // afresh.
    const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    bool done = false;
    failure.clear();
    for (;;) {
        ERR_clear_error();
        bio.clearErrors();
        const int result = SSL_do_handshake(ssl);
        if (result == 1) {
            done = true;
            break;
        }
        const int error = SSL_get_error(ssl, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            collectFailure("handshake");
            break;
        }
        int waitMs = -1;
        if (!forever) {
            // Rounded up, so 0.4 ms left waits 1 ms rather than spinning with zero waits; a
            // deadline already past gives 0, not a negative number that would look like no limit.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
            waitMs = static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
        }
        uint32_t waitError = 0;
        const WaitResult waited = error == SSL_ERROR_WANT_READ
                                      ? waitReadable(socket, waitMs, waker, waitError)
                                      : waitWritable(socket, waitMs, waker, waitError);
        if (waited == WaitResult::TimedOut || waited == WaitResult::Woken) {
            failure = waited == WaitResult::TimedOut ? "handshake: timed out" : "handshake: called off";
            break;
        }
        if (waited != WaitResult::Ready) {
            failure = "handshake: " + windowsErrorMessage(waitError);
            break;
        }
    }
    // Every way out of the loop comes through here, so the BIO and the socket return to the same
    // mode together.
    bio.setNonBlocking((flags & O_NONBLOCK) != 0);
    fcntl(socket, F_SETFL, flags);
    return done;
}

int TlsServerConnection::read(void* buffer, int capacity) {
    if (buffer == nullptr || capacity <= 0)
        return -1;
    ERR_clear_error();
    bio.clearErrors();
    size_t got = 0;
    // Records without application data are skipped inside (the library retries on its own).
    const int result = SSL_read_ex(ssl, buffer, static_cast<size_t>(capacity), &got);
    if (result == 1)
        return static_cast<int>(got);
    const int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_ZERO_RETURN)
        return 0;
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return -2;
    // Fills failure even when the result turns out to be 0. An end of stream inside a record, or
    // after a socket error, still gives -1.
    collectFailure("read");
    // A client that simply drops the connection has closed it too.
    return bio.endOfStream() && bio.lastReadError() == 0 && bio.atRecordBoundary() ? 0 : -1;
}

bool TlsServerConnection::pending() const {
    // SSL_pending counts only decrypted bytes; SSL_has_pending also sees records read ahead but
    // not processed, which polling the socket would no longer show. True does not promise
    // application data.
    return SSL_pending(ssl) > 0 || SSL_has_pending(ssl) == 1;
}

int TlsServerConnection::write(const void* data, int length) {
    if (data == nullptr || length < 0)
        return -1;
    ERR_clear_error();
    bio.clearErrors();
    size_t written = 0;
    if (length == 0 || SSL_write_ex(ssl, data, static_cast<size_t>(length), &written) == 1)
        return length;
    collectFailure("write");
    return -1;
}

bool TlsServerConnection::sendKeyUpdate() {
    ERR_clear_error();
    bio.clearErrors();
    // SSL_key_update only schedules the message; SSL_do_handshake sends it.
    if (SSL_version(ssl) != TLS1_3_VERSION || SSL_key_update(ssl, SSL_KEY_UPDATE_NOT_REQUESTED) != 1 ||
        SSL_do_handshake(ssl) != 1) {
        collectFailure("key update");
        return false;
    }
    return true;
}

void TlsServerConnection::shutdown() {
    ERR_clear_error();
    bio.clearErrors();
    // 0 means that the notification went out and the client's has not arrived, which is no
    // failure; nothing here waits for it.
    if (SSL_shutdown(ssl) < 0)
        collectFailure("shutdown");
}

std::string TlsServerConnection::peerCertificateSubject() const {
    X509* peer = SSL_get0_peer_certificate(ssl);
    if (peer == nullptr)
        return std::string();
    return Certificate::share(peer).subject();
}

bool TlsServerConnection::peerCertificateVerified() const {
    // The verify result is also X509_V_OK when the client sent no certificate, hence the test for
    // one.
    return SSL_get0_peer_certificate(ssl) != nullptr && SSL_get_verify_result(ssl) == X509_V_OK;
}

std::string TlsServerConnection::protocolVersion() const {
    return SSL_get_version(ssl);
}

// Takes the most specific cause there is: the library's reasons, then a socket error with writing
// before reading, then the end of the stream, as in "read: the peer closed the connection". With
// none of them the step stands alone.
void TlsServerConnection::collectFailure(const char* step) {
    failure = step;
    const std::string reason = takeOpenSslErrors();
    if (!reason.empty())
        failure += ": " + reason;
    else if (bio.lastReadError() != 0 || bio.lastWriteError() != 0)
        failure += ": " + windowsErrorMessage(bio.lastWriteError() != 0 ? bio.lastWriteError()
                                                                        : bio.lastReadError());
    else if (bio.endOfStream())
        failure += ": the peer closed the connection";
}

} // namespace platform
