/*
 * Lets the record stream read and write through a TLS socket, negative codes included.
 */
#include "qrtp/tls/QRTPIOSSLImpl.h"

#include "qrtp/tls/SSLSocket.h"

int QRTPIOSSLImpl::write(const uint8_t* data, int length) {
    return socket->send(data, length);
}

int QRTPIOSSLImpl::read(uint8_t* buffer, int capacity) {
    return socket->recv(buffer, capacity);
}
