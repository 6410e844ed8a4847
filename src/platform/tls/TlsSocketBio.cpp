/*
 * Connects the TLS library to a socket through a custom BIO whose callbacks find their
 * TlsSocketBio in the BIO's data pointer. A read is served from the read-ahead buffer or straight
 * from recv, and the bytes handed over then pass through track, which follows the record layout.
 * receive and write sort socket results into data, end of stream, retry or a stored error number.
 * The object's state is changed without a lock.
 */
#include "platform/tls/TlsSocketBio.h"

#include "platform/system/SystemError.h"

#include <openssl/bio.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace platform {

namespace {

BIO_METHOD* socketMethod = nullptr;
std::once_flag socketMethodMade;

constexpr size_t kRecordHeaderSize = 5;

} // namespace

TlsSocketBio::TlsSocketBio(int socket) : fd(socket) {}

bio_st* TlsSocketBio::create() {
    // If making the method fails, socketMethod stays null and call_once does not try again, so
    // each later create returns null too.
    std::call_once(socketMethodMade, [] {
        // Made once and kept for the life of the process, as the library's own methods are.
        BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ambrel socket");
        if (method != nullptr && BIO_meth_set_read(method, &TlsSocketBio::read) == 1 &&
            BIO_meth_set_write(method, &TlsSocketBio::write) == 1 &&
            BIO_meth_set_ctrl(method, &TlsSocketBio::control) == 1)
            socketMethod = method;
        else
            BIO_meth_free(method);
    });
    if (socketMethod == nullptr)
        return nullptr;
    BIO* bio = BIO_new(socketMethod);
    if (bio != nullptr) {
        BIO_set_data(bio, this);
        // BIO_read and BIO_write refuse a BIO that is not marked initialised.
        BIO_set_init(bio, 1);
    }
    return bio;
}

void TlsSocketBio::clearErrors() {
    readError = 0;
    writeError = 0;
}

void TlsSocketBio::setReadAhead(size_t bytes) {
    aheadSize = bytes;
    // The buffer grows but does not shrink, so bytes held between aheadStart and aheadEnd survive
    // a smaller size or 0.
    if (ahead.size() < bytes)
        ahead.resize(bytes);
}

int TlsSocketBio::read(bio_st* bio, char* buffer, int size) {
    auto* self = static_cast<TlsSocketBio*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (buffer == nullptr || size <= 0)
        return 0;
    // Refilled only once empty, so held bytes are not overwritten. With 4096 set, a recv of 305
    // bytes serves a 5-byte read, leaving 300, and then a 300-byte read without another recv.
    if (self->buffered() == 0 && self->aheadSize > 0) {
        self->aheadStart = self->aheadEnd = 0;
        const int got = self->receive(bio, self->ahead.data(), static_cast<int>(self->aheadSize));
        if (got <= 0)
            return got;
        self->aheadEnd = static_cast<size_t>(got);
    }
    int got = 0;
    if (self->buffered() > 0) {
        got = static_cast<int>(std::min(self->buffered(), static_cast<size_t>(size)));
        std::copy_n(self->ahead.data() + self->aheadStart, got, buffer);
        self->aheadStart += static_cast<size_t>(got);
    } else {
        got = self->receive(bio, buffer, size);
        if (got <= 0)
            return got;
    }
    // Only bytes handed over are tracked; those still held in ahead do not count towards the
    // record position.
    self->track(reinterpret_cast<const unsigned char*>(buffer), static_cast<size_t>(got));
    return got;
}

int TlsSocketBio::receive(bio_st* bio, char* buffer, int size) {
    ssize_t got;
    do {
        got = ::recv(fd, buffer, static_cast<size_t>(size), 0);
    } while (got < 0 && errno == EINTR);
    if (got > 0)
        return static_cast<int>(got);
    if (got == 0) {
        eof = true;
        return 0;
    }
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && nonBlocking) {
        BIO_set_retry_read(bio);
        return -1;
    }
    // On a blocking socket EAGAIN means the receive time-out passed: a failure, not a retry.
    readError = (errno == EAGAIN || errno == EWOULDBLOCK) ? 10060 : lastError();
    return -1;
}

int TlsSocketBio::write(bio_st* bio, const char* data, int size) {
    auto* self = static_cast<TlsSocketBio*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (data == nullptr || size <= 0)
        return 0;
    ssize_t sent;
    do {
        sent = ::send(self->fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent >= 0)
        return static_cast<int>(sent);
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && self->nonBlocking) {
        BIO_set_retry_write(bio);
        return -1;
    }
    self->writeError = (errno == EAGAIN || errno == EWOULDBLOCK) ? 10060 : lastError();
    return -1;
}

long TlsSocketBio::control(bio_st* bio, int command, long, void*) {
    const auto* self = static_cast<const TlsSocketBio*>(BIO_get_data(bio));
    switch (command) {
    // The library flushes during a handshake and takes 0 as a failure.
    case BIO_CTRL_FLUSH:
        return 1; // nothing is held back
    case BIO_CTRL_EOF:
        return self != nullptr && self->eof ? 1 : 0;
    default:
        return 0;
    }
}

void TlsSocketBio::track(const unsigned char* data, size_t size) {
    while (size > 0) {
        if (headerBytes < kRecordHeaderSize) {
            const size_t take = std::min(kRecordHeaderSize - headerBytes, size);
            std::copy(data, data + take, header + headerBytes);
            headerBytes += take;
            data += take;
            size -= take;
            if (headerBytes == kRecordHeaderSize) {
                // The length is big-endian in the last two header bytes: 0x01 0x2C gives 256 + 44
                // = 300. An empty body ends the record at once, so the next byte starts a header.
                bodyLeft = (static_cast<size_t>(header[3]) << 8) | header[4];
                if (bodyLeft == 0)
                    headerBytes = 0;
            }
        } else {
            const size_t take = std::min(bodyLeft, size);
            bodyLeft -= take;
            data += take;
            size -= take;
            if (bodyLeft == 0)
                headerBytes = 0;
        }
    }
}

} // namespace platform
