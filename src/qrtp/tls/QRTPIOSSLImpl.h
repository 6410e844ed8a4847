#pragma once

#include "qrtp/record/QRTPIOInterface.h"

class SSLSocket;

// The record stream's byte interface over a TLS socket; results pass through unchanged.
class QRTPIOSSLImpl : public QRTPIOInterface {
public:
    // The socket is not owned.
    explicit QRTPIOSSLImpl(SSLSocket* socket) : socket(socket) {}

    int write(const uint8_t* data, int length) override;
    int read(uint8_t* buffer, int capacity) override;

private:
    SSLSocket* socket;
};
