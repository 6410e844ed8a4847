#include "driver/tdi/core/GlobalLock.h"

#include "driver/kshim/base/CurrentProcess.h"
#include "driver/kshim/base/DebugLog.h"
#include "driver/tdi/core/DriverGlobals.h"

namespace zoclient {

namespace {

void lock_watchdog_dpc(kshim::KDpc*, void* context, void*, void*) {
    // Reads the record without the lock: it is a diagnosis of a lock held too long.
    auto* globals = static_cast<DriverGlobals*>(context);
    if (globals->debug_level < 1)
        kshim::DbgPrint("global lock held over 25 ms, taken at %s:%d\n", globals->lock_file.load(),
                        globals->lock_line.load());
}

} // namespace

void init_global_lock(DriverGlobals* globals) {
    kshim::KeInitializeSpinLock(&globals->lock);
    kshim::KeInitializeTimer(&globals->lock_watchdog);
    kshim::KeInitializeDpc(&globals->lock_watchdog_dpc, lock_watchdog_dpc, globals);
    globals->lock_depth = 0;
    globals->lock_line = -1;
    globals->lock_file = "";
}

void acquire_global_lock(DriverGlobals* globals, kshim::SourcePlace where) {
    kshim::KIRQL old;
    kshim::KeAcquireSpinLock(&globals->lock, &old, where);
    globals->lock_old_irql = old;
    ++globals->lock_depth;
    globals->lock_holder_pid = kshim::PsGetCurrentProcessId();
    globals->lock_file = where.file_name();
    globals->lock_line = static_cast<int>(where.line());
    kshim::KeSetTimer(&globals->lock_watchdog, LOCK_WATCHDOG_DUE_TIME, &globals->lock_watchdog_dpc);
}

void release_global_lock(DriverGlobals* globals) {
    --globals->lock_depth;
    kshim::KeCancelTimer(&globals->lock_watchdog);
    kshim::KeReleaseSpinLock(&globals->lock, globals->lock_old_irql);
}

} // namespace zoclient
