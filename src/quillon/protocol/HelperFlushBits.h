#pragma once

#include <cstdint>

// The steps of a cache flush request (HELPER_MSG_FLUSH): the request's bits and, of those that
// succeeded, the reply's value.
constexpr uint32_t HELPER_FLUSH_DNSCACHE = 0x1; // restart the resolver service, if it runs
constexpr uint32_t HELPER_FLUSH_NBTSTAT = 0x2;  // the NetBIOS name cache command
constexpr uint32_t HELPER_FLUSH_IPCONFIG = 0x4; // the DNS cache command
constexpr uint32_t HELPER_FLUSH_DNSCHECK = 0x8; // keep starting the resolver service for a while
// The reply when the service could not take the request on.
constexpr uint32_t HELPER_FLUSH_FAILED = 0xFFFFFFFFu;
