#pragma once

// An IPv4 end-point (network order, as the sockets API keeps it) in the form the transport
// interface passes it: a TRANSPORT_ADDRESS with one IP entry.

#include "driver/kshim/base/KernelTypes.h"
#include "platform/net/Resolve.h"

#include <array>
#include <cstdint>
#include <optional>

namespace zoclientd {

constexpr size_t TRANSPORT_ADDRESS_RECORD_SIZE = 22;

std::array<uint8_t, TRANSPORT_ADDRESS_RECORD_SIZE>
transportAddressRecord(const platform::Ipv4Endpoint& endpoint);
// None unless the record describes an IP address within its length.
std::optional<platform::Ipv4Endpoint> readTransportAddressRecord(const void* record, kshim::LONG length);

} // namespace zoclientd
