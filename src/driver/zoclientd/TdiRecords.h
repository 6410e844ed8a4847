#pragma once

// The transport interface's records as the daemon's socket layer and lower transport read and
// write them: IPv4 transport addresses and the extended attribute that opens an address object.

#include "driver/kshim/base/KernelTypes.h"
#include "platform/net/Resolve.h"

#include <array>
#include <optional>
#include <vector>

namespace zoclientd {

constexpr size_t kIpTransportAddressLength = 22;

// The first IPv4 address of a record of `length` bytes; none when it holds none.
std::optional<platform::Ipv4Endpoint> readIpTransportAddress(const void* record, kshim::LONG length);
std::array<uint8_t, kIpTransportAddressLength> ipTransportAddress(const platform::Ipv4Endpoint& endpoint);
// The create's extended attribute of an address object bound to `local`.
std::vector<uint8_t> addressObjectAttribute(const platform::Ipv4Endpoint& local);
// An address object's local end from a create's extended attributes; none when they name none.
std::optional<platform::Ipv4Endpoint> addressObjectLocal(const uint8_t* attributes, kshim::ULONG length);

} // namespace zoclientd
