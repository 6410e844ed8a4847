#pragma once

#include "driver/kshim/io/Device.h"
#include "driver/kshim/io/Irp.h"

#include <cstdint>

namespace zoclient {

struct DriverGlobals;
struct ObjectHolder;

// Resumes a held request: after an answer, a give-up (PIO_STATUS_CANCELED) or an inactivation.
// Called without the lock; it ends by releasing the holder.
using PendingIrpContinuation = void (*)(DriverGlobals* globals, ObjectHolder* holder);

// What a handler holds a request with.
struct PendingIrpRequest {
    kshim::Irp* irp;
    kshim::Device* device;
    PendingIrpContinuation continuation;
    uint8_t protocol;
    uint8_t direction;
    uint32_t remote_address;
    uint16_t remote_port;
    uint32_t local_address;
    uint16_t local_port;
    kshim::HANDLE process_id;
};

} // namespace zoclient
