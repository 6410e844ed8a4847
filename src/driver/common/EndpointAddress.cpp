/*
 * Stores an end-point as two little-endian u32 fields, address then port; the port's upper 16 bits
 * pass through unchanged.
 */
#include "driver/common/EndpointAddress.h"

#include "driver/common/LittleEndian.h"

void EndpointAddress::write(uint8_t* out) const {
    little_endian::put32(out, address);
    little_endian::put32(out + 4, port);
}

EndpointAddress EndpointAddress::read(const uint8_t* in) {
    EndpointAddress endpoint;
    endpoint.address = little_endian::get32(in);
    endpoint.port = little_endian::get32(in + 4);
    return endpoint;
}
