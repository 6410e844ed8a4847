/*
 * Checks an address pair against the exception ranges in the globals; the caller's lock keeps the
 * array and its count in step while they are read.
 */
#include "driver/tdi/outbound/ExceptionCheck.h"

#include "driver/common/ExceptionRange.h"
#include "driver/tdi/core/DriverGlobals.h"

#include <span>

namespace zoclient {

bool is_exception(const DriverGlobals* globals, uint32_t localAddress, uint32_t remoteAddress) {
    if (globals->exceptions == nullptr || globals->exception_count == 0)
        return false;
    return ExceptionRange::coverBoth(std::span(globals->exceptions, globals->exception_count), localAddress,
                                     remoteAddress);
}

} // namespace zoclient
