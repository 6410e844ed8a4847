/*
 * Converts between an IPv4 end-point in network order and the one-entry address record of the
 * transport interface. Writing fills a zeroed record and copies it out as bytes; reading leaves
 * the checks to the shared parser and turns its result back.
 */
#include "driver/zoclientd/transport/TransportAddressRecord.h"

#include "driver/kshim/tdi/TransportAddress.h"
#include "driver/tdi/address/IpTransportAddress.h"
#include "driver/tdi/tables/ObjectTableEntry.h"

#include <arpa/inet.h>

#include <cstring>

namespace zoclientd {

std::array<uint8_t, TRANSPORT_ADDRESS_RECORD_SIZE>
transportAddressRecord(const platform::Ipv4Endpoint& endpoint) {
    kshim::TA_IP_ADDRESS record{};
    record.TAAddressCount = 1;
    record.Address[0].AddressLength = kshim::TDI_ADDRESS_LENGTH_IP;
    record.Address[0].AddressType = kshim::TDI_ADDRESS_TYPE_IP;
    record.Address[0].Address[0].sin_port = endpoint.port;
    record.Address[0].Address[0].in_addr = endpoint.address;
    std::array<uint8_t, TRANSPORT_ADDRESS_RECORD_SIZE> bytes{};
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

std::optional<platform::Ipv4Endpoint> readTransportAddressRecord(const void* record, kshim::LONG length) {
    zoclient::EndpointPair pair;
    if (!zoclient::read_ip_transport_address(record, length, &pair))
        return std::nullopt;
    // The parser gives address and port in host order, while an Ipv4Endpoint keeps network order,
    // so both are swapped back here.
    return platform::Ipv4Endpoint{htonl(pair.address), htons(pair.port)};
}

} // namespace zoclientd
