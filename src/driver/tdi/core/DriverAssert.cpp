/*
 * Prints a failed DASSERT with its expression, function and line, then returns to the caller; the
 * place comes from a default argument evaluated at the call.
 */
#include "driver/tdi/core/DriverAssert.h"

#include "driver/kshim/base/DebugLog.h"
#include "driver/tdi/core/DriverGlobals.h"

namespace zoclient {

void driver_assert_failed(const DriverGlobals* globals, const char* expression, kshim::SourcePlace where) {
    if (globals != nullptr && globals->debug_level >= 1)
        return;
    kshim::DbgPrint("<%s - %s> <%s:(%d)>: ********* ASSERT ********** %s\n", "TMP", "DASSERT",
                    where.function_name(), static_cast<int>(where.line()), expression);
}

} // namespace zoclient
