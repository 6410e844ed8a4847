/*
 * Tests and edits the fixed DNS header directly in the message bytes, and supplies the loopback
 * address in network order.
 */
#include "qrtp/dnsproxy/DnsQueryHeader.h"

#include "platform/net/SocketBind.h"

#include <cstring>

namespace {

constexpr uint8_t kResponseBit = 0x80;           // first flag byte
constexpr uint8_t kOpcodeBits = 0x78;            // first flag byte
constexpr uint8_t kTruncatedBit = 0x02;          // first flag byte
constexpr uint8_t kAuthoritativeBit = 0x04;      // first flag byte
constexpr uint8_t kRecursionAvailableBit = 0x80; // second flag byte

} // namespace

bool isStandardDnsQuery(const uint8_t* message, size_t length) {
    // Guards the reads of the flags and the question count below.
    if (length < DNS_HEADER_SIZE)
        return false;
    const uint8_t flags = message[2];
    // The mask is 0xFA, so a first flag byte of 0x01 (recursion desired) passes while 0x81, a
    // response, fails.
    return (flags & (kResponseBit | kOpcodeBits | kTruncatedBit)) == 0 && readDnsUInt16(message + 4) != 0;
}

void clearDnsAuthorityFlags(uint8_t* message) {
    message[2] &= static_cast<uint8_t>(~kAuthoritativeBit);
    message[3] &= static_cast<uint8_t>(~kRecursionAvailableBit);
}

uint32_t loopbackNetworkAddress() {
    return platform::addressToNetwork(0x7F000001);
}
