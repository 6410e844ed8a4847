#pragma once

// The IPv4 and transport headers of a packet the build re-injects, and their checksums.
// Addresses and ports are given in host order and written in network order.

#include <cstddef>
#include <cstdint>

namespace zoclient::wfp {

// Version 4, the header length already in the first byte, type of service 0, the total length,
// identification 0, don't-fragment, time to live 128, the protocol, checksum 0, the addresses.
void write_ipv4_header(uint8_t* ip, uint16_t totalLength, uint8_t protocol, uint32_t source,
                       uint32_t destination);
// The ports; for TCP the sequence number raised and the acknowledgement number lowered by the
// adjustments, for UDP the length of the datagram (header and payload).
void rewrite_transport_header(uint8_t* transport, uint8_t protocol, uint16_t sourcePort,
                              uint16_t destinationPort, uint32_t sequenceAdjustment, uint32_t ackAdjustment,
                              uint16_t transportLength);
uint16_t ipv4_header_checksum(const uint8_t* ip, size_t headerLength);
// Over the pseudo header (addresses, protocol, length) and the segment, its checksum field
// counted as written; 0 comes out as 0xFFFF for UDP.
uint16_t transport_checksum(uint32_t source, uint32_t destination, uint8_t protocol, const uint8_t* segment,
                            size_t length);
// Fills the checksums the hardware is not asked to fill (offload bits 0x10 IP, 0x04 TCP, 0x08 UDP).
void fill_checksums(uint8_t* ip, size_t ipHeaderLength, size_t totalLength, uint32_t offloadBits);

} // namespace zoclient::wfp
