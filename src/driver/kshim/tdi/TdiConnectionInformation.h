#pragma once

#include "driver/kshim/base/KernelTypes.h"

#include <cstddef>

namespace kshim {

// The remote end of a connect, a datagram or a receive, as a pointer to a TRANSPORT_ADDRESS.
struct TDI_CONNECTION_INFORMATION {
    LONG UserDataLength;
    void* UserData;
    LONG OptionsLength;
    void* Options;
    LONG RemoteAddressLength;
    void* RemoteAddress;
};

static_assert(sizeof(TDI_CONNECTION_INFORMATION) == 48);
static_assert(offsetof(TDI_CONNECTION_INFORMATION, RemoteAddressLength) == 32);
static_assert(offsetof(TDI_CONNECTION_INFORMATION, RemoteAddress) == 40);

} // namespace kshim
