#pragma once

// The one instance of the build's state: the controller, the five lists, the lock with its
// watchdog, the timers and the injection DPC. Everything in it is guarded by the lock.

#include "driver/common/ExceptionRange.h"
#include "driver/kshim/base/Irql.h"
#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/sync/KDpc.h"
#include "driver/kshim/sync/KSpinLock.h"
#include "driver/kshim/sync/KTimer.h"
#include "driver/wfp/core/FlowList.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kshim {
class Device;
class KEvent;
} // namespace kshim

namespace zoclient::wfp {

struct WfpTimer {
    kshim::KTimer timer;
    kshim::KDpc dpc;
    int64_t due_time = 0;
    bool active = false;
};

struct ExceptionBlock {
    uint32_t count = 0;
    ExceptionRange ranges[1];
};

struct InterfaceAddress {
    uint32_t address = 0;
    uint32_t interface_index = 0;
    uint32_t sub_interface_index = 0;
};

constexpr size_t WFP_LOCK_LOCATION_SIZE = 1024;

struct WfpGlobals {
    kshim::HANDLE injection_handle = 0;
    kshim::KEvent* controller_event = nullptr;
    ExceptionBlock* exceptions = nullptr;
    kshim::HANDLE controlling_process = 0;
    bool active = false;

    FlowList* requests = nullptr;
    FlowList* tcp_flows = nullptr;
    FlowList* udp_flows = nullptr;
    FlowList* injection_queue = nullptr;
    FlowList* interfaces = nullptr;
    Holder* cleaner_holder = nullptr;

    kshim::KSpinLock lock;
    kshim::KIRQL lock_irql = 0;
    int lock_depth = 0;
    kshim::HANDLE lock_owner = 0;
    char lock_location[WFP_LOCK_LOCATION_SIZE] = {};
    kshim::KTimer lock_watchdog;
    kshim::KDpc lock_watchdog_dpc;

    WfpTimer request_cleaner;
    WfpTimer inactivity;
    WfpTimer aging;
    kshim::KDpc injection_dpc;

    kshim::Device* control_device = nullptr;
    // The control device's one queue dispatches sequentially.
    std::mutex control_queue;
    bool callouts_registered = false;
};

// The loaded driver's state, for the classify functions, which the engine calls without context.
WfpGlobals* wfp_globals();
void set_wfp_globals(WfpGlobals* globals);

void acquire_wfp_lock(WfpGlobals* globals, kshim::SourcePlace where = kshim::SourcePlace::current());
void release_wfp_lock(WfpGlobals* globals);

// The flow list of a protocol; nullptr for any other protocol.
FlowList* flow_list_of(WfpGlobals* globals, uint8_t protocol);

} // namespace zoclient::wfp
