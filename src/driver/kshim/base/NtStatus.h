#pragma once

// The status values the shim itself returns, named in its namespace; the values are the driver's
// own, so that the core and the control protocol compare one set.

#include "driver/common/NtStatus.h"
#include "driver/kshim/base/KernelTypes.h"

namespace kshim {

using ::STATUS_ACCESS_DENIED;
using ::STATUS_CANCELLED;
using ::STATUS_INSUFFICIENT_RESOURCES;
using ::STATUS_INVALID_DEVICE_REQUEST;
using ::STATUS_INVALID_HANDLE;
using ::STATUS_INVALID_PARAMETER;
using ::STATUS_MORE_PROCESSING_REQUIRED;
using ::STATUS_NO_SUCH_DEVICE;
using ::STATUS_NOT_IMPLEMENTED;
using ::STATUS_OBJECT_NAME_COLLISION;
using ::STATUS_OBJECT_NAME_NOT_FOUND;
using ::STATUS_OBJECT_TYPE_MISMATCH;
using ::STATUS_PENDING;
using ::STATUS_SUCCESS;
using ::STATUS_TIMEOUT;
using ::STATUS_UNSUCCESSFUL;

} // namespace kshim
