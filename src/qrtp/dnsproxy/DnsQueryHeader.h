#pragma once

// The header of a DNS query as the proxy sees it, and the byte order of the values the proxy passes
// between the wire, the driver and the sockets layer.

#include "qrtp/dns/DnsWire.h"

#include <cstddef>
#include <cstdint>

// A query the proxy may answer: QR clear, opcode 0, not truncated and at least one question.
bool isStandardDnsQuery(const uint8_t* message, size_t length);

inline uint16_t dnsMessageId(const uint8_t* message) {
    return readDnsUInt16(message);
}
inline void setDnsMessageId(uint8_t* message, uint16_t id) {
    writeDnsUInt16(message, id);
}

// Clears AA and RA, so an answer relayed for another server claims neither.
void clearDnsAuthorityFlags(uint8_t* message);

// 127.0.0.1 in network order.
uint32_t loopbackNetworkAddress();
