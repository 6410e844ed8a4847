#pragma once

#include <cstdint>

// Ezo codes of the dynamic DNS registration (5060009, a reply that cannot be decoded, is the DNS
// codec's qrtp::kInvalidDnsRecord).
namespace sysint {

constexpr uint32_t kDnsNoSocket = 5060001;          // "...#Could not create socket"
constexpr uint32_t kDnsSendFailed = 5060002;        // "...Could not send Type A request"
constexpr uint32_t kDnsNoResponse = 5060003;        // "...Could not receive Type A request"
constexpr uint32_t kDnsNoZone = 5060006;            // "...Could not receive Type SOA request"
constexpr uint32_t kDnsUpdateRefused = 5060010;     // "...Dynamic Update request failed"
constexpr uint32_t kDnsNoServer = 5060011;          // "...Invalid initalization of RegisterDns"
constexpr uint32_t kDnsAlreadyRegistered = 5060012; // "...Invalid initalization of RegisterDns"

} // namespace sysint
