/*
 * Reads, rewrites and copies the IPv4 end-point in a transport address held as raw bytes. Reading
 * checks the size and the header fields first; writing and copying check nothing and rely on an
 * address that passed. Count, length and type are in machine order, while port and address are
 * most significant byte first, so each kind has its own helpers. Nothing is cast to a structure,
 * so the bytes may lie at any alignment.
 */
#include "driver/tdi/address/IpTransportAddress.h"

#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/kshim/tdi/TransportAddress.h"
#include "driver/tdi/core/DriverConstants.h"
#include "driver/tdi/tables/ObjectTableEntry.h"

#include <cstring>

namespace zoclient {

namespace {

constexpr uint32_t TA_COUNT_OFFSET = 0;
constexpr uint32_t TA_LENGTH_OFFSET = 4;
constexpr uint32_t TA_TYPE_OFFSET = 6;
constexpr uint32_t TA_PORT_OFFSET = 8;
constexpr uint32_t TA_ADDRESS_OFFSET = 10;

uint16_t big_endian_16(const uint8_t* in) {
    return static_cast<uint16_t>(in[0] << 8 | in[1]);
}

void put_big_endian_16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

// The transports lay these fields out in the machine's order.
template <class T> T native_field(const uint8_t* in) {
    T value;
    std::memcpy(&value, in, sizeof value);
    return value;
}

} // namespace

bool read_ip_transport_address(const void* address, kshim::LONG length, EndpointPair* endpoint) {
    // The size constant is cast to the signed type so that a negative length is refused rather
    // than compared as a huge unsigned one. On any refusal *endpoint is left untouched.
    if (address == nullptr || length < static_cast<kshim::LONG>(IP_TRANSPORT_ADDRESS_SIZE))
        return false;
    const auto* bytes = static_cast<const uint8_t*>(address);
    if (native_field<kshim::LONG>(bytes + TA_COUNT_OFFSET) < 1 ||
        native_field<kshim::USHORT>(bytes + TA_TYPE_OFFSET) != kshim::TDI_ADDRESS_TYPE_IP ||
        native_field<kshim::USHORT>(bytes + TA_LENGTH_OFFSET) < kshim::TDI_ADDRESS_LENGTH_IP)
        return false;
    endpoint->port = big_endian_16(bytes + TA_PORT_OFFSET);
    // The cast comes before the shift because a 16-bit value would be promoted to int and could
    // overflow. Bytes C0 A8 01 02 give 0xC0A8 << 16 | 0x0102 = 0xC0A80102.
    endpoint->address = static_cast<uint32_t>(big_endian_16(bytes + TA_ADDRESS_OFFSET)) << 16 |
                        big_endian_16(bytes + TA_ADDRESS_OFFSET + 2);
    return true;
}

void write_ip_transport_address(void* address, const EndpointPair& endpoint) {
    auto* bytes = static_cast<uint8_t*>(address);
    put_big_endian_16(bytes + TA_PORT_OFFSET, endpoint.port);
    put_big_endian_16(bytes + TA_ADDRESS_OFFSET, static_cast<uint16_t>(endpoint.address >> 16));
    put_big_endian_16(bytes + TA_ADDRESS_OFFSET + 2, static_cast<uint16_t>(endpoint.address));
}

void* copy_ip_transport_address(const void* address, kshim::LONG length, const EndpointPair& endpoint) {
    void* copy =
        kshim::ExAllocatePoolWithTag(kshim::NonPagedPool, static_cast<size_t>(length), DRIVER_POOL_TAG);
    if (copy == nullptr)
        return nullptr;
    // Copies the full length, not just the first entry, so whatever follows it is kept.
    std::memcpy(copy, address, static_cast<size_t>(length));
    write_ip_transport_address(copy, endpoint);
    return copy;
}

// Takes null, so the result of a failed copy can be passed here as well.
void free_ip_transport_address(void* copy) {
    if (copy != nullptr)
        kshim::ExFreePoolWithTag(copy, DRIVER_POOL_TAG);
}

uint32_t network_order_address(uint32_t hostAddress) {
    uint8_t bytes[4];
    put_big_endian_16(bytes, static_cast<uint16_t>(hostAddress >> 16));
    put_big_endian_16(bytes + 2, static_cast<uint16_t>(hostAddress));
    // Reads the ordered bytes back as one integer. 0x7F000001 becomes 7F 00 00 01 in memory, which
    // a little-endian machine reads as 0x0100007F.
    return native_field<uint32_t>(bytes);
}

} // namespace zoclient
