#pragma once

#include <cstdint>

// A TLS client connection to an Access Point, as the tunnel code sees it.
class SSLSocket {
public:
    // Results of send and recv besides a count.
    static constexpr int NO_APPLICATION_DATA = -2; // recv: a record without application data
    static constexpr int WOULD_BLOCK = -3;         // non-blocking only: wait for the socket (wantsWrite)

    virtual ~SSLSocket() = default;

    // Connects to host (NUL-terminated) and port: 0 connected, -1 failed. Throws Ezo.
    virtual int connect(const char* host, uint16_t port) = 0;
    // 0, or -1 when the TLS session could not be ended properly.
    virtual int close() = 0;
    // Blocking: one TLS record of up to 16384 bytes, length on success, below 1 on failure.
    // Non-blocking: the count of bytes taken (1 to length, possibly fewer than length), or
    // WOULD_BLOCK, after which the same bytes must be offered again.
    virtual int send(const void* data, int length) = 0;
    // 1 or more bytes; 0 the peer closed; -1 an error; NO_APPLICATION_DATA a record without
    // application data was handled, call again; non-blocking also WOULD_BLOCK.
    virtual int recv(void* buffer, int capacity) = 0;
    // Bytes are buffered inside the socket (decrypted or not), which a wait on the socket's
    // descriptor would not show.
    virtual bool hasPendingData() = 0;
    // The Windows error number behind the last recv that gave -1 (10060: the receive time-out
    // passed), 0 when it is not known.
    virtual uint32_t receiveError() const { return 0; }
    virtual bool isSecure() = 0;
    // The TCP socket's descriptor, -1 when none is open.
    virtual int socket() = 0;

    // Switches an established connection to non-blocking use (for the one thread that then owns
    // it); false when this socket cannot.
    virtual bool setNonBlocking(bool) { return false; }
    // After WOULD_BLOCK: true when the TLS layer waits for room to send, false when it waits for
    // data to arrive (also while sending, as in a renegotiation).
    virtual bool wantsWrite() { return false; }
};
