#pragma once

#include "driver/kshim/pool/PoolTag.h"

#include <cstdint>

namespace zoclient {

// Every allocation of the TDI build is made under this tag; unload leaves none.
constexpr uint32_t DRIVER_POOL_TAG = kshim::poolTag("DRV1");

constexpr uint32_t TABLE_BUCKET_COUNT = 4001;

enum : uint8_t {
    PROTOCOL_RAW_IP = 0,
    PROTOCOL_TCP = 6,
    PROTOCOL_UDP = 17,
};

enum : uint8_t {
    PROTOCOL_DIRECTION_UNKNOWN = 0,
    PROTOCOL_DIRECTION_INCOMING = 1,
    PROTOCOL_DIRECTION_OUTGOING = 2,
};

enum : uint8_t {
    DECISION_NONE = 0,
    DECISION_ACCEPT = 1,
    DECISION_REJECT = 2,
};

// 127.0.0.1, host order: the local address the datagram paths test exceptions with.
constexpr uint32_t LOOPBACK_ADDRESS = 0x7F000001;

// Filter device slots, in the order they are attached.
enum FilterIndex { FILTER_TCP = 0, FILTER_UDP = 1, FILTER_RAW_IP = 2, FILTER_COUNT = 3 };

// Relative due times in 100-ns units.
constexpr int64_t LOCK_WATCHDOG_DUE_TIME = -250000;
constexpr int64_t CLEANER_DUE_TIME = -300000000;
constexpr int64_t INACTIVITY_DUE_TIME = -100000000;

} // namespace zoclient
