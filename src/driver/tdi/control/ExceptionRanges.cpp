/*
 * Keeps the address ranges of the current activation as one pool array in the driver's globals.
 * Activation replaces the array, inactivation frees it, and is_exception tests address pairs
 * against it. The pointer and the count change together under the caller's lock.
 */
#include "driver/tdi/control/ExceptionRanges.h"

#include "driver/common/ActivateRequest.h"
#include "driver/common/ExceptionRange.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/tdi/core/DriverGlobals.h"

#include <new>

namespace zoclient {

using namespace kshim;

void free_exceptions(DriverGlobals* globals) {
    if (globals->exceptions != nullptr)
        ExFreePoolWithTag(globals->exceptions, DRIVER_POOL_TAG);
    globals->exceptions = nullptr;
    globals->exception_count = 0;
}

// The old ranges go first, so a failed allocation or a count of zero leaves none rather than those
// of an earlier activation.
NTSTATUS replace_exceptions(DriverGlobals* globals, const uint8_t* input, bool caller32, uint32_t count) {
    free_exceptions(globals);
    if (count == 0)
        return STATUS_SUCCESS;
    // The count is widened before multiplying, so the size cannot wrap at 32 bits.
    void* block =
        ExAllocatePoolWithTag(NonPagedPool, uint64_t{count} * sizeof(ExceptionRange), DRIVER_POOL_TAG);
    if (block == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* ranges = static_cast<ExceptionRange*>(block);
    // Pool memory is raw, so each element is constructed in place.
    for (uint32_t index = 0; index < count; ++index)
        new (&ranges[index]) ExceptionRange(ActivateRequest::range(input, caller32, index));
    globals->exceptions = ranges;
    globals->exception_count = count;
    return STATUS_SUCCESS;
}

bool is_exception(const DriverGlobals* globals, uint32_t localAddress, uint32_t remoteAddress) {
    if (globals->exceptions == nullptr)
        return false;
    return ExceptionRange::coverBoth({globals->exceptions, globals->exception_count}, localAddress,
                                     remoteAddress);
}

} // namespace zoclient
