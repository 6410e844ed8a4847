#pragma once

// The transport interface's address records, packed as the transports lay them out: an IPv4
// TRANSPORT_ADDRESS is 22 bytes, its port at offset 8 and its address at offset 10, both in
// network order.

#include "driver/kshim/base/KernelTypes.h"

#include <cstddef>

namespace kshim {

constexpr USHORT TDI_ADDRESS_TYPE_IP = 2;
constexpr USHORT TDI_ADDRESS_LENGTH_IP = 14;

#pragma pack(push, 1)

struct TA_ADDRESS {
    USHORT AddressLength; // of Address, in bytes
    USHORT AddressType;
    UCHAR Address[1];
};

struct TRANSPORT_ADDRESS {
    LONG TAAddressCount;
    TA_ADDRESS Address[1];
};

struct TDI_ADDRESS_IP {
    USHORT sin_port; // network order
    ULONG in_addr;   // network order
    UCHAR sin_zero[8];
};

struct TA_IP_ADDRESS {
    LONG TAAddressCount;
    struct {
        USHORT AddressLength;
        USHORT AddressType;
        TDI_ADDRESS_IP Address[1];
    } Address[1];
};

struct TDI_ADDRESS_INFO {
    ULONG ActivityCount;
    TRANSPORT_ADDRESS Address;
};

#pragma pack(pop)

static_assert(sizeof(TDI_ADDRESS_IP) == TDI_ADDRESS_LENGTH_IP);
static_assert(sizeof(TA_IP_ADDRESS) == 22);
static_assert(offsetof(TA_IP_ADDRESS, Address[0].Address[0].sin_port) == 8);
static_assert(offsetof(TA_IP_ADDRESS, Address[0].Address[0].in_addr) == 10);
static_assert(offsetof(TDI_ADDRESS_INFO, Address) == 4);

} // namespace kshim
