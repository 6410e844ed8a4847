/*
 * Reads, rewrites and copies the first IPv4 end-point of a TRANSPORT_ADDRESS at fixed byte
 * offsets. Reading validates the buffer; writing and copying test nothing themselves and rely on
 * that check having passed. Port and address are in network order in the buffer and in host order
 * in EndpointPair.
 */
#include "driver/tdi/inbound/IpTransportAddress.h"

#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/kshim/tdi/TransportAddress.h"
#include "driver/tdi/core/DriverConstants.h"

#include <cstring>

namespace zoclient {

using namespace kshim;

namespace {

// The count is followed by the first address's length and type, then its data. The IPv4 address
// starts at 10, which is not a multiple of 4, so it is handled byte by byte.
constexpr size_t COUNT_OFFSET = 0;
constexpr size_t ADDRESS_LENGTH_OFFSET = 4;
constexpr size_t ADDRESS_TYPE_OFFSET = 6;
constexpr size_t PORT_OFFSET = 8;
constexpr size_t IN_ADDR_OFFSET = 10;

// For the fields kept in host order; memcpy makes no demand on the buffer's alignment.
template <class T> T host_field(const uint8_t* bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof(value));
    return value;
}

} // namespace

bool read_ip_transport_address(const void* address, LONG length, EndpointPair* endpoint) {
    // The size is cast to the signed type because otherwise a negative length would convert to a
    // huge unsigned value and pass.
    if (address == nullptr || length < static_cast<LONG>(sizeof(TA_IP_ADDRESS)))
        return false;
    const auto* bytes = static_cast<const uint8_t*>(address);
    if (host_field<LONG>(bytes, COUNT_OFFSET) < 1 ||
        host_field<USHORT>(bytes, ADDRESS_TYPE_OFFSET) != TDI_ADDRESS_TYPE_IP ||
        host_field<USHORT>(bytes, ADDRESS_LENGTH_OFFSET) < TDI_ADDRESS_LENGTH_IP)
        return false;
    // The bytes 0x1F 0x90 give 0x1F90, port 8080.
    endpoint->port = static_cast<uint16_t>(bytes[PORT_OFFSET] << 8 | bytes[PORT_OFFSET + 1]);
    endpoint->address = uint32_t{bytes[IN_ADDR_OFFSET]} << 24 | uint32_t{bytes[IN_ADDR_OFFSET + 1]} << 16 |
                        uint32_t{bytes[IN_ADDR_OFFSET + 2]} << 8 | bytes[IN_ADDR_OFFSET + 3];
    return true;
}

void write_ip_transport_address(void* address, EndpointPair endpoint) {
    auto* bytes = static_cast<uint8_t*>(address);
    bytes[PORT_OFFSET] = static_cast<uint8_t>(endpoint.port >> 8);
    bytes[PORT_OFFSET + 1] = static_cast<uint8_t>(endpoint.port);
    // The shifts are 24, 16, 8 and 0, so 0x0A000001 is written as 10, 0, 0, 1.
    for (int index = 0; index < 4; ++index)
        bytes[IN_ADDR_OFFSET + index] = static_cast<uint8_t>(endpoint.address >> (24 - 8 * index));
}

void* copy_ip_transport_address(const void* address, LONG length, EndpointPair endpoint) {
    void* copy = ExAllocatePoolWithTag(NonPagedPool, static_cast<size_t>(length), DRIVER_POOL_TAG);
    if (copy == nullptr)
        return nullptr;
    // The full length is copied, so whatever follows the first address is kept.
    std::memcpy(copy, address, static_cast<size_t>(length));
    write_ip_transport_address(copy, endpoint);
    return copy;
}

void free_ip_transport_address(void* copy) {
    if (copy != nullptr)
        ExFreePoolWithTag(copy, DRIVER_POOL_TAG);
}

} // namespace zoclient
