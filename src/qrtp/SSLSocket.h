#pragma once

#include <cstdint>

// A TLS client connection to an Access Point, as the tunnel code sees it.
class SSLSocket {
public:
    virtual ~SSLSocket() = default;

    // Connects to host (NUL-terminated) and port: 0 connected, -1 failed. Throws Ezo.
    virtual int connect(const char* host, uint16_t port) = 0;
    // 0, or -1 when the TLS session could not be ended properly.
    virtual int close() = 0;
    // One TLS record of up to 16384 bytes: length on success, below 1 on failure.
    virtual int send(const void* data, int length) = 0;
    // 1 or more bytes; 0 the peer closed; -1 an error; -2 a record without application data
    // was handled, call again.
    virtual int recv(void* buffer, int capacity) = 0;
    // Bytes are buffered inside the socket (decrypted or not), which a wait on the socket's
    // descriptor would not show.
    virtual bool hasPendingData() = 0;
    virtual bool isSecure() = 0;
    // The TCP socket's descriptor, -1 when none is open.
    virtual int socket() = 0;
};
