#pragma once

// An extended attribute of a create: the transports read the kind of object from its name
// ("TransportAddress" for an address object, "ConnectionContext" for an endpoint) and its value,
// which follows the name and its terminating zero.

#include "driver/kshim/base/KernelTypes.h"

#include <cstddef>

namespace kshim {

constexpr char TdiTransportAddress[] = "TransportAddress";
constexpr UCHAR TDI_TRANSPORT_ADDRESS_LENGTH = sizeof(TdiTransportAddress) - 1;
constexpr char TdiConnectionContext[] = "ConnectionContext";
constexpr UCHAR TDI_CONNECTION_CONTEXT_LENGTH = sizeof(TdiConnectionContext) - 1;

struct FILE_FULL_EA_INFORMATION {
    ULONG NextEntryOffset;
    UCHAR Flags;
    UCHAR EaNameLength;
    USHORT EaValueLength;
    char EaName[1];
};

static_assert(offsetof(FILE_FULL_EA_INFORMATION, EaName) == 8);
static_assert(TDI_TRANSPORT_ADDRESS_LENGTH == 16 && TDI_CONNECTION_CONTEXT_LENGTH == 17);

} // namespace kshim
