#pragma once

// The driver's whole state, reached from its driver object, so that each load starts afresh and
// an unload leaves nothing behind.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/Device.h"
#include "driver/kshim/sync/KDpc.h"
#include "driver/kshim/sync/KEvent.h"
#include "driver/kshim/sync/KSpinLock.h"
#include "driver/kshim/sync/KTimer.h"
#include "driver/tdi/core/DriverConstants.h"

#include <atomic>

struct ExceptionRange;

namespace kshim {
class Irp;
}

namespace zoclient {

struct ObjectTableEntry;
struct AddressPairEntry;
struct ObjectList;
struct ObjectHolder;
struct TimerObject;

struct DriverGlobals {
    kshim::Device* control_device = nullptr;
    kshim::Device* filter_devices[FILTER_COUNT] = {};
    kshim::Device* lower_devices[FILTER_COUNT] = {};

    kshim::HANDLE g_got_control = 0;
    kshim::KEvent* controller_event = nullptr;
    uint32_t exception_count = 0;
    ExceptionRange* exceptions = nullptr; // pool copy

    kshim::KSpinLock lock;
    kshim::KIRQL lock_old_irql = 0;
    int lock_depth = 0;
    kshim::HANDLE lock_holder_pid = 0;
    // Read by the watchdog's DPC without the lock, for diagnosis.
    std::atomic<const char*> lock_file{""};
    std::atomic<int> lock_line{-1};
    kshim::KTimer lock_watchdog;
    kshim::KDpc lock_watchdog_dpc;

    TimerObject* inactivity_timer = nullptr;
    ObjectHolder* cleaner_holder = nullptr; // its object is the cleaner's TimerObject

    kshim::Irp* restore_irp = nullptr; // ot_free's, reserved at load
    ObjectTableEntry** file_object_table = nullptr;
    AddressPairEntry** address_pair_table = nullptr;

    ObjectList* pending_list = nullptr;
    ObjectList* spare_list = nullptr;
    ObjectList* incoming_tcp_list = nullptr;
    ObjectList* outgoing_tcp_list = nullptr;
    ObjectList* incoming_udp_list = nullptr;
    ObjectList* outgoing_udp_list = nullptr;
    ObjectList* local_to_org_list = nullptr;
    ObjectList* incoming_udp_map_list = nullptr;

    // Set once init_global_objects succeeded: an unload after a partial set-up skips inactivation.
    bool objects_ready = false;

    kshim::ULONG request_id_counter = 1;
    int debug_level = 0;
};

} // namespace zoclient
