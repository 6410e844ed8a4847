#pragma once

#include "driver/kshim/pool/PoolTag.h"

#include <cstdint>

namespace zoclient::wfp {

// Every allocation of the filtering-engine build is made under this tag; unload leaves none.
constexpr uint32_t WFP_POOL_TAG = kshim::poolTag("DRV2");

enum : uint8_t { WFP_PROTOCOL_TCP = 6, WFP_PROTOCOL_UDP = 17 };
enum : uint8_t { WFP_DIRECTION_INCOMING = 1, WFP_DIRECTION_OUTGOING = 2 };
enum : uint8_t { WFP_STATE_STALE = 2 };
enum : uint8_t { WFP_HANDED_OUT = 2, WFP_GIVEN_UP = 1 };
enum : uint32_t { WFP_DECISION_NONE = 0, WFP_DECISION_ACCEPT = 1, WFP_DECISION_REJECT = 2 };

// 127.0.0.1 in host order; its interface is the loopback's, 1.
constexpr uint32_t WFP_LOOPBACK_ADDRESS = 0x7F000001;
constexpr uint32_t WFP_LOOPBACK_INTERFACE = 1;

// Relative due times in 100-ns units.
constexpr int64_t WFP_LOCK_WATCHDOG_DUE_TIME = -250000;
constexpr int64_t WFP_REQUEST_CLEANER_DUE_TIME = -300000000;
constexpr int64_t WFP_INACTIVITY_DUE_TIME = -100000000;
constexpr int64_t WFP_AGING_DUE_TIME = -3000000000;

// Milliseconds.
constexpr uint64_t WFP_REQUEST_LIFETIME = 30000;
constexpr uint64_t WFP_IDLE_LIFETIME = 600000;

constexpr uint32_t TCP_FLAG_PSH = 0x08;
constexpr uint32_t TCP_FLAG_ACK = 0x10;
constexpr uint32_t WFP_HEADER_SHIFT = 19;

// Bytes: the header sizes IPv4, TCP and UDP allow; the sizes the engine reports are held to them.
constexpr uint32_t IPV4_MIN_HEADER_SIZE = 20;
constexpr uint32_t IPV4_MAX_HEADER_SIZE = 60;
constexpr uint32_t TCP_MIN_HEADER_SIZE = 20;
constexpr uint32_t TCP_MAX_HEADER_SIZE = 60;
constexpr uint32_t UDP_HEADER_SIZE = 8;

// The control device's security descriptor: system all access, administrators read, write and
// execute, everyone read and write, restricted code read. Kept as data: on this system the
// control socket decides who may control the driver.
constexpr const char* WFP_DEVICE_SDDL = "D:P(A;;GA;;;SY)(A;;GRGWGX;;;BA)(A;;GRGW;;;WD)(A;;GR;;;RC)";
constexpr uint32_t FILE_DEVICE_SECURE_OPEN = 0x100;

} // namespace zoclient::wfp
