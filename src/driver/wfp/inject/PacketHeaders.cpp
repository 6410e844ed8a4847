/*
 * Writes IPv4, TCP and UDP header fields byte by byte in network order and computes their
 * checksums. The headers come first and fill_checksums last, because it reads the protocol and
 * addresses back out of the finished IP header. Both checksums are built from sum_words, which
 * adds up ranges around the checksum field, and fold, which reduces the total to 16 bits.
 */
#include "driver/wfp/inject/PacketHeaders.h"

#include "driver/kshim/wfp/NetBufferList.h"
#include "driver/wfp/core/WfpConstants.h"

namespace zoclient::wfp {

namespace {

void put16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

void put32(uint8_t* out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value >> 16));
    put16(out + 2, static_cast<uint16_t>(value));
}

uint32_t get32(const uint8_t* in) {
    return uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 | in[3];
}

// Adds big-endian 16-bit words to a running sum and leaves the carries in the upper half for fold.
// An odd last byte counts as the high half of a word: 01 02 03 gives 0x0102 + 0x0300 = 0x0402.
// Only the last range of a checksum may have an odd length, or the words after it would be
// misaligned.
uint32_t sum_words(const uint8_t* bytes, size_t length, uint32_t sum) {
    for (size_t index = 0; index + 1 < length; index += 2)
        sum += uint32_t{bytes[index]} << 8 | bytes[index + 1];
    if (length % 2 != 0)
        sum += uint32_t{bytes[length - 1]} << 8;
    return sum;
}

uint16_t fold(uint32_t sum) {
    // One pass can carry again: 0x1FFFF becomes 0x10000, then 0x0001, and the complement returned
    // is 0xFFFE.
    while (sum >> 16 != 0)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

} // namespace

void write_ipv4_header(uint8_t* ip, uint16_t totalLength, uint8_t protocol, uint32_t source,
                       uint32_t destination) {
    // The low half of the byte is kept, so the caller must have put the header length there: 5
    // gives 0x45, a header of 20 bytes.
    ip[0] = static_cast<uint8_t>(0x40 | (ip[0] & 0x0F));
    ip[1] = 0;
    put16(ip + 2, totalLength);
    put16(ip + 4, 0);
    ip[6] = 0x40;
    ip[7] = 0;
    ip[8] = 128;
    ip[9] = protocol;
    put16(ip + 10, 0);
    put32(ip + 12, source);
    put32(ip + 16, destination);
}

void rewrite_transport_header(uint8_t* transport, uint8_t protocol, uint16_t sourcePort,
                              uint16_t destinationPort, uint32_t sequenceAdjustment, uint32_t ackAdjustment,
                              uint16_t transportLength) {
    put16(transport, sourcePort);
    put16(transport + 2, destinationPort);
    if (protocol == WFP_PROTOCOL_TCP) {
        // Unsigned arithmetic wraps as TCP sequence numbers do: 0xFFFFFFF0 raised by 0x20 becomes
        // 0x10.
        put32(transport + 4, get32(transport + 4) + sequenceAdjustment);
        put32(transport + 8, get32(transport + 8) - ackAdjustment);
    } else {
        put16(transport + 4, transportLength);
    }
}

uint16_t ipv4_header_checksum(const uint8_t* ip, size_t headerLength) {
    // The sum steps over bytes 10 and 11, so an old checksum there does no harm. The header length
    // must be at least 12, since the subtraction is unsigned.
    uint32_t sum = sum_words(ip, 10, 0);
    sum = sum_words(ip + 12, headerLength - 12, sum);
    return fold(sum);
}

uint16_t transport_checksum(uint32_t source, uint32_t destination, uint8_t protocol, const uint8_t* segment,
                            size_t length) {
    uint32_t sum = (source >> 16) + (source & 0xFFFF) + (destination >> 16) + (destination & 0xFFFF);
    sum += protocol;
    sum += static_cast<uint32_t>(length);
    const size_t checksumOffset = protocol == WFP_PROTOCOL_TCP ? 16 : 6;
    // A segment that ends before its checksum field does, under 18 bytes for TCP or 8 otherwise,
    // yields 0; this also keeps the subtraction below from wrapping.
    if (length < checksumOffset + 2)
        return 0;
    sum = sum_words(segment, checksumOffset, sum);
    sum = sum_words(segment + checksumOffset + 2, length - checksumOffset - 2, sum);
    const uint16_t checksum = fold(sum);
    // In UDP a checksum field of 0 means that none was computed, while 0xFFFF is the same value in
    // one's complement arithmetic.
    return protocol == WFP_PROTOCOL_UDP && checksum == 0 ? 0xFFFF : checksum;
}

void fill_checksums(uint8_t* ip, size_t ipHeaderLength, size_t totalLength, uint32_t offloadBits) {
    if ((offloadBits & kshim::NDIS_CHECKSUM_IP_OFFLOAD) == 0)
        put16(ip + 10, ipv4_header_checksum(ip, ipHeaderLength));
    const uint8_t protocol = ip[9];
    const bool offloaded = protocol == WFP_PROTOCOL_TCP
                               ? (offloadBits & kshim::NDIS_CHECKSUM_TCP_OFFLOAD) != 0
                               : (offloadBits & kshim::NDIS_CHECKSUM_UDP_OFFLOAD) != 0;
    if (offloaded || (protocol != WFP_PROTOCOL_TCP && protocol != WFP_PROTOCOL_UDP))
        return;
    uint8_t* segment = ip + ipHeaderLength;
    // The total length must cover the IP header, because this difference is unsigned.
    const size_t length = totalLength - ipHeaderLength;
    put16(segment + (protocol == WFP_PROTOCOL_TCP ? 16 : 6),
          transport_checksum(get32(ip + 12), get32(ip + 16), protocol, segment, length));
}

} // namespace zoclient::wfp
