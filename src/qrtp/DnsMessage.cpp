/*
 * Reads and writes the big-endian fields of DNS messages byte by byte, so neither alignment nor
 * the machine's byte order matters. The address and port conversions reuse these helpers through a
 * small byte array. Only isStandardDnsQuery checks a length; the others rely on the caller for
 * enough bytes.
 */
#include "qrtp/DnsMessage.h"

#include <cstring>

namespace {

constexpr uint8_t kResponseBit = 0x80;           // first flag byte
constexpr uint8_t kOpcodeBits = 0x78;            // first flag byte
constexpr uint8_t kTruncatedBit = 0x02;          // first flag byte
constexpr uint8_t kAuthoritativeBit = 0x04;      // first flag byte
constexpr uint8_t kRecursionAvailableBit = 0x80; // second flag byte

} // namespace

bool isStandardDnsQuery(const uint8_t* message, size_t length) {
    if (length < DNS_HEADER_SIZE)
        return false;
    const uint8_t flags = message[2];
    // Bytes 4 and 5 hold the question count, which must not be 0. A first flag byte of 0x01
    // (recursion desired) passes, 0x81 is a response and fails.
    return (flags & (kResponseBit | kOpcodeBits | kTruncatedBit)) == 0 && readDnsUInt16(message + 4) != 0;
}

uint16_t readDnsUInt16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

void writeDnsUInt16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

// High half first: 300 is written as 00 00 01 2C.
void writeDnsUInt32(uint8_t* at, uint32_t value) {
    writeDnsUInt16(at, static_cast<uint16_t>(value >> 16));
    writeDnsUInt16(at + 2, static_cast<uint16_t>(value));
}

// Changes the header in place and leaves the other flags and the response code alone; the message
// must have at least 4 bytes.
void clearDnsAuthorityFlags(uint8_t* message) {
    message[2] &= static_cast<uint8_t>(~kAuthoritativeBit);
    message[3] &= static_cast<uint8_t>(~kRecursionAvailableBit);
}

uint32_t hostOrderAddress(uint32_t networkAddress) {
    uint8_t bytes[4];
    std::memcpy(bytes, &networkAddress, 4);
    // Each byte is widened before its shift, as a first byte of 128 or more would not fit a signed
    // int. The bytes 7F 00 00 01 give 0x7F000001.
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

uint32_t networkOrderAddress(uint32_t hostAddress) {
    uint8_t bytes[4];
    writeDnsUInt32(bytes, hostAddress);
    uint32_t out = 0;
    std::memcpy(&out, bytes, 4);
    return out;
}

uint16_t networkOrderPort(uint16_t hostPort) {
    uint8_t bytes[2];
    writeDnsUInt16(bytes, hostPort);
    uint16_t out = 0;
    std::memcpy(&out, bytes, 2);
    return out;
}

uint16_t hostOrderPort(uint16_t networkPort) {
    uint8_t bytes[2];
    std::memcpy(bytes, &networkPort, 2);
    return readDnsUInt16(bytes);
}

uint32_t loopbackNetworkAddress() {
    return networkOrderAddress(0x7F000001);
}
