/*
 * Copies control state out of the core's globals, or sets its controller event, while holding the
 * core's global lock. Both entries return before touching that lock when the driver is null, has
 * no globals or has objects_ready unset.
 */
#include "driver/zoclientd/control/CoreControlState.h"

#include "driver/kshim/sync/KEvent.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/DriverObjectGlobals.h"
#include "driver/tdi/core/GlobalLock.h"

namespace zoclientd {

CoreControlState CoreControlState::read(kshim::DriverObject* driver) {
    CoreControlState state;
    zoclient::DriverGlobals* globals = driver != nullptr ? zoclient::driver_globals(driver) : nullptr;
    if (globals == nullptr || !globals->objects_ready)
        return state;
    zoclient::acquire_global_lock(globals);
    state.controlled = globals->g_got_control != 0;
    // Copied under the lock, so the result does not depend on the core's array after release. An
    // uncontrolled core yields an empty list.
    if (state.controlled && globals->exceptions != nullptr)
        state.exceptions.assign(globals->exceptions, globals->exceptions + globals->exception_count);
    zoclient::release_global_lock(globals);
    return state;
}

void CoreControlState::wakeController(kshim::DriverObject* driver) {
    zoclient::DriverGlobals* globals = driver != nullptr ? zoclient::driver_globals(driver) : nullptr;
    if (globals == nullptr || !globals->objects_ready)
        return;
    zoclient::acquire_global_lock(globals);
    if (globals->controller_event != nullptr)
        kshim::KeSetEvent(globals->controller_event, 0, false);
    zoclient::release_global_lock(globals);
}

} // namespace zoclientd
