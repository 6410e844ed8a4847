/*
 * Reads and writes the fixed DNS header as six 16-bit fields in wire order.
 */
#include "qrtp/dns/DnsHeader.h"

#include "qrtp/dns/DnsWire.h"

#include <initializer_list>

int DnsHeader::decode(const uint8_t* data, int length) {
    // One check covers all the fixed offsets below, and as it comes first, a short message leaves
    // the fields unchanged.
    requireDnsBytes(length, 0, static_cast<int>(DNS_HEADER_SIZE));
    id = readDnsUInt16(data);
    flags = readDnsUInt16(data + 2);
    questionCount = readDnsUInt16(data + 4);
    answerCount = readDnsUInt16(data + 6);
    authorityCount = readDnsUInt16(data + 8);
    additionalCount = readDnsUInt16(data + 10);
    return static_cast<int>(DNS_HEADER_SIZE);
}

void DnsHeader::encode(ByteBuffer& out) const {
    // The order of this list is the wire order and must match the offsets in decode().
    for (const uint16_t value : {id, flags, questionCount, answerCount, authorityCount, additionalCount})
        appendDnsUInt16(out, value);
}

uint16_t DnsHeader::responseCode() const {
    return flags & DNS_RCODE_BITS;
}
