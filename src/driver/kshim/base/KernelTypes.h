#pragma once

// The kernel's scalar types as the driver's code names them, with the widths of the 64-bit kernel.

#include "driver/common/NtStatus.h"

#include <cstdint>

namespace kshim {

using ::NTSTATUS;
using UCHAR = uint8_t;
using CCHAR = int8_t;
using USHORT = uint16_t;
using CSHORT = int16_t;
using ULONG = uint32_t;
using LONG = int32_t;
using ULONG_PTR = uintptr_t;
using LONGLONG = int64_t;
using ACCESS_MASK = uint32_t;
// A handle or a process id: an opaque pointer-sized value.
using HANDLE = uint64_t;
using KPRIORITY = int32_t;
using CONNECTION_CONTEXT = void*;

enum KPROCESSOR_MODE : int8_t { KernelMode = 0, UserMode = 1 };

using ::NT_SUCCESS;

} // namespace kshim
