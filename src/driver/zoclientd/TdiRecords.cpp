/*
 * Converts between IPv4 endpoints and the byte records that transport requests carry. The address
 * object's attribute wraps a transport address as its value, so writing and reading an attribute
 * both go through the address functions. Address and port are copied as they stand, with no change
 * of byte order.
 */
#include "driver/zoclientd/TdiRecords.h"

#include "driver/kshim/tdi/FileFullEaInformation.h"
#include "driver/kshim/tdi/TransportAddress.h"

#include <cstring>

namespace zoclientd {

using namespace kshim;

std::optional<platform::Ipv4Endpoint> readIpTransportAddress(const void* record, LONG length) {
    // The length is compared as a signed number, so a negative one is refused too.
    if (record == nullptr || length < static_cast<LONG>(kIpTransportAddressLength))
        return std::nullopt;
    TA_IP_ADDRESS address{};
    // Copied out rather than cast, since the record may lie at any alignment, as it does after an
    // attribute's name.
    std::memcpy(&address, record, sizeof address);
    if (address.TAAddressCount < 1 || address.Address[0].AddressType != TDI_ADDRESS_TYPE_IP ||
        address.Address[0].AddressLength < TDI_ADDRESS_LENGTH_IP)
        return std::nullopt;
    return platform::Ipv4Endpoint{address.Address[0].Address[0].in_addr,
                                  address.Address[0].Address[0].sin_port};
}

std::array<uint8_t, kIpTransportAddressLength> ipTransportAddress(const platform::Ipv4Endpoint& endpoint) {
    TA_IP_ADDRESS address{};
    address.TAAddressCount = 1;
    address.Address[0].AddressLength = TDI_ADDRESS_LENGTH_IP;
    address.Address[0].AddressType = TDI_ADDRESS_TYPE_IP;
    address.Address[0].Address[0].sin_port = endpoint.port;
    address.Address[0].Address[0].in_addr = endpoint.address;
    std::array<uint8_t, kIpTransportAddressLength> record{};
    std::memcpy(record.data(), &address, record.size());
    return record;
}

// FILE_FULL_EA_INFORMATION: next offset (4), flags (1), name length (1), value length (2), the
// name and its zero, the value.
std::vector<uint8_t> addressObjectAttribute(const platform::Ipv4Endpoint& local) {
    const auto value = ipTransportAddress(local);
    // The value takes 22 bytes, so the whole is 8 + name + 1 + 22; the zero fill supplies the next
    // offset, the flags and the zero after the name.
    std::vector<uint8_t> attribute(8 + TDI_TRANSPORT_ADDRESS_LENGTH + 1 + value.size(), 0);
    attribute[5] = TDI_TRANSPORT_ADDRESS_LENGTH;
    // Only the low byte is written: 22 fits in it, and the high byte at index 7 is already zero.
    attribute[6] = static_cast<uint8_t>(value.size());
    std::memcpy(attribute.data() + 8, TdiTransportAddress, TDI_TRANSPORT_ADDRESS_LENGTH);
    std::memcpy(attribute.data() + 8 + TDI_TRANSPORT_ADDRESS_LENGTH + 1, value.data(), value.size());
    return attribute;
}

std::optional<platform::Ipv4Endpoint> addressObjectLocal(const uint8_t* attributes, ULONG length) {
    if (attributes == nullptr || length < 8)
        return std::nullopt;
    const size_t nameLength = attributes[5];
    // Low byte first: 22 and 0 give 22, while 0 and 1 would give 256.
    const size_t valueLength = static_cast<size_t>(attributes[6] | attributes[7] << 8);
    // The sizes are checked before the name is compared, so neither the comparison nor the value
    // read goes past `length`. The sum cannot overflow, as the name length is at most 255 and the
    // value length at most 65535.
    if (8 + nameLength + 1 + valueLength > length || nameLength != TDI_TRANSPORT_ADDRESS_LENGTH ||
        std::memcmp(attributes + 8, TdiTransportAddress, nameLength) != 0)
        return std::nullopt;
    return readIpTransportAddress(attributes + 8 + nameLength + 1, static_cast<LONG>(valueLength));
}

} // namespace zoclientd
