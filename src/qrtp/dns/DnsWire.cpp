/*
 * Reads and writes big-endian integers byte by byte, so neither host byte order nor alignment
 * matters. The read and write functions rely on the caller for room, while the take functions
 * check the bounds first.
 */
#include "qrtp/dns/DnsWire.h"

#include "base/ezo/Ezo.h"
#include "base/text/ByteBuffer.h"
#include "qrtp/record/QRTPErrors.h"

uint16_t readDnsUInt16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

uint32_t readDnsUInt32(const uint8_t* at) {
    // Widened before the shift, because a uint16_t would be promoted to signed int and its top bit
    // shifted out of range.
    return uint32_t{readDnsUInt16(at)} << 16 | readDnsUInt16(at + 2);
}

void writeDnsUInt16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

void writeDnsUInt32(uint8_t* at, uint32_t value) {
    writeDnsUInt16(at, static_cast<uint16_t>(value >> 16));
    writeDnsUInt16(at + 2, static_cast<uint16_t>(value));
}

void appendDnsUInt16(ByteBuffer& out, uint16_t value) {
    uint8_t bytes[2];
    writeDnsUInt16(bytes, value);
    out.append(bytes, 2);
}

void appendDnsUInt32(ByteBuffer& out, uint32_t value) {
    uint8_t bytes[4];
    writeDnsUInt32(bytes, value);
    out.append(bytes, 4);
}

void requireDnsBytes(int length, int position, int count) {
    // Compares with what is left, as position + count could overflow. Length 12, position 10,
    // count 4: 4 > 2 throws.
    if (position < 0 || count < 0 || position > length || count > length - position)
        throw Ezo(qrtp::kInvalidDnsRecord);
}

uint16_t takeDnsUInt16(const uint8_t* data, int length, int& position) {
    requireDnsBytes(length, position, 2);
    position += 2;
    return readDnsUInt16(data + position - 2);
}

uint32_t takeDnsUInt32(const uint8_t* data, int length, int& position) {
    requireDnsBytes(length, position, 4);
    position += 4;
    return readDnsUInt32(data + position - 4);
}
