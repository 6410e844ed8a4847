#pragma once

// The working record of one request on a filter device, and the rules that pass it down or
// complete it.

#include "driver/kshim/io/Device.h"
#include "driver/kshim/io/Irp.h"

#include <cstdint>

namespace zoclient {

struct DriverGlobals;

// status_: 0 passes the request down; this value completes it with the status it carries; any
// other value completes it with that status and 0 bytes.
constexpr kshim::NTSTATUS IRP_HANDLING_COMPLETE_AS_IS = 123456;

struct IrpHandling {
    DriverGlobals* globals = nullptr;
    kshim::Device* device = nullptr;
    kshim::Device* old_device_object_ = nullptr;
    uint8_t protocol_ = 0;
    kshim::Irp* irps_ = nullptr;
    kshim::IoStackLocation* stack = nullptr;
    bool pending = false;
    kshim::PIO_COMPLETION_ROUTINE completion_routine = nullptr;
    void* completion_context = nullptr;
    kshim::NTSTATUS status_ = 0;
};

// The handler of one kind of request on a filter device. It leaves its decision in the record
// (status_, pending, a completion routine with its context) and returns status_.
using TdiHandler = kshim::NTSTATUS (*)(IrpHandling& handling);

void init_irp_handling(DriverGlobals* globals, kshim::Device* device, kshim::Irp* irp, IrpHandling* handling);
kshim::NTSTATUS complete_or_forward_irp(IrpHandling* handling);
// Completes the request here with this status and byte count; the status.
kshim::NTSTATUS complete_irp_with(kshim::Irp* irp, kshim::NTSTATUS status, kshim::ULONG_PTR information = 0);

} // namespace zoclient
