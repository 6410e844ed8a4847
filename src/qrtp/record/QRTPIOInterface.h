#pragma once

#include <cstdint>

// The byte stream under the record layer: the TLS connection to an Access Point.
//
// write(data, length) hands over all length bytes at once (one QRTP record is one TLS record) and
// returns at least length on success, a value below 1 on failure.
// read(buffer, capacity) returns 1 to capacity bytes, 0 when the peer closed the connection, -1 on
// an error, and -2 when nothing is available yet and the call may be repeated (a TLS record that
// held no application data was consumed).
class QRTPIOInterface {
public:
    virtual ~QRTPIOInterface() = default;

    virtual int write(const uint8_t* data, int length) = 0;
    virtual int read(uint8_t* buffer, int capacity) = 0;
};
