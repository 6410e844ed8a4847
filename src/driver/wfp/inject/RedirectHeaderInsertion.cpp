/*
 * Puts a redirect header between the transport header and the payload of a packet.
 * build_redirect_header serialises it from the flow record into the entry, and
 * insert_redirect_header later copies it from there, so the build has to come first. The buffer
 * must begin with RedirectHeader::SIZE spare bytes, followed by the IP header.
 */
#include "driver/common/RedirectHeader.h"
#include "driver/wfp/core/FlowRecord.h"
#include "driver/wfp/core/WfpConstants.h"
#include "driver/wfp/inject/Injection.h"

#include <bit>
#include <cstring>

namespace zoclient::wfp {

namespace {

// The value whose bytes in memory are the address most significant byte first.
uint32_t network_order(uint32_t hostOrder) {
    // On a little-endian machine 0x0A000001 becomes 0x0100000A, which lies in memory as 0A 00 00
    // 01.
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap32(hostOrder);
    return hostOrder;
}

size_t transport_header_length(const uint8_t* transport, uint8_t protocol) {
    // The upper four bits of TCP byte 12 count 32-bit words: 0x50 gives 20 bytes and 0x80 gives
    // 32.
    return protocol == WFP_PROTOCOL_TCP ? size_t{static_cast<uint8_t>(transport[12] >> 4)} * 4 : 8;
}

} // namespace

void build_redirect_header(InjectionEntry* entry, const FlowRecord* record) {
    RedirectHeader header;
    header.remoteAddress = network_order(record->remote.address);
    header.remotePort = record->remote.port;
    header.processId = static_cast<uint32_t>(record->process_id);
    if (record->protocol == WFP_PROTOCOL_TCP) {
        header.localAddress = network_order(record->local.address);
        header.localPort = record->local.port;
    } else {
        // The local port least significant byte first, as this build has always sent it.
        header.localPort = static_cast<uint16_t>(record->local.port >> 8 | record->local.port << 8);
    }
    header.write(entry->header);
    entry->has_header = true;
}

bool insert_redirect_header(uint8_t* data, size_t length, const InjectionEntry* entry) {
    const size_t ipLength = entry->ip_header_size;
    if (ipLength < IPV4_MIN_HEADER_SIZE || length < RedirectHeader::SIZE + ipLength + UDP_HEADER_SIZE)
        return false;
    const uint8_t* ip = data + RedirectHeader::SIZE;
    const uint8_t protocol = ip[9];
    // The check above guarantees only 8 transport bytes, too few for reading the TCP header length
    // at byte 12.
    if (protocol == WFP_PROTOCOL_TCP && length < RedirectHeader::SIZE + ipLength + TCP_MIN_HEADER_SIZE)
        return false;
    const size_t headers = ipLength + transport_header_length(ip + ipLength, protocol);
    if (length < RedirectHeader::SIZE + headers)
        return false;
    // Headers of 20 + 20 bytes move to the front, the redirect header lands at offset 40, and the
    // payload stays where it was. Source and destination can overlap, hence memmove.
    std::memmove(data, data + RedirectHeader::SIZE, headers);
    std::memcpy(data + headers, entry->header, RedirectHeader::SIZE);
    if (protocol == WFP_PROTOCOL_TCP)
        data[ipLength + 13] |= TCP_FLAG_PSH;
    return true;
}

} // namespace zoclient::wfp
