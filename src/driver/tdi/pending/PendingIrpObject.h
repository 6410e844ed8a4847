#pragma once

// A request held until the controller decides it, with what the controller is asked about and
// what it answered.

#include "driver/kshim/io/Device.h"
#include "driver/kshim/io/Irp.h"
#include "driver/tdi/pending/PendingIrpRequest.h"

#include <cstdint>

namespace zoclient {

struct DriverGlobals;
struct ObjectHolder;

enum : uint32_t {
    PIO_STATUS_CANCELED = 1,
    PIO_STATUS_DESTROY_AFTER_USE = 2,
};

struct PendingIrpObject {
    // For the completion routines, which are given the object alone.
    DriverGlobals* globals = nullptr;
    kshim::Irp* irp = nullptr;
    kshim::Device* device = nullptr;
    PendingIrpContinuation continuation = nullptr;
    uint8_t protocol_ = 0;
    uint32_t remote_address = 0; // host order
    uint16_t remote_port = 0;
    uint32_t local_address = 0;
    uint16_t local_port = 0;
    uint8_t direction_ = 0;
    kshim::HANDLE process_id = 0;
    uint32_t request_id = 0;
    bool handed_out = false;
    uint8_t decision = 0;
    uint32_t remote_rewrite_address = 0;
    uint16_t remote_rewrite_port = 0;
    uint32_t local_rewrite_address = 0;
    uint16_t local_rewrite_port = 0;
    // A pool copy of the answer's IPRangeRule entries.
    uint32_t valid_ip_list_size_ = 0;
    void* valid_ip_list_ = nullptr;
    uint32_t status_ = 0;

    // An answer rewrites an end-point only when it gives both its address and its port.
    bool has_remote_rewrite() const { return remote_rewrite_address != 0 && remote_rewrite_port != 0; }
    bool has_local_rewrite() const { return local_rewrite_address != 0 && local_rewrite_port != 0; }
};

// Under the lock: a holder of type LIST_OBJECT_TYPE_PIO with a filled object and the next
// request id (reusing one from the spare list when it has any), or none when the pool has none.
ObjectHolder* getFreePendingIrpHolder(DriverGlobals* globals, const PendingIrpRequest& request);
void destroyPendingIrpObject(PendingIrpObject* object);
// After the continuation: objects marked for destruction are freed with their holder, others go
// back to the spare list. Takes the lock itself.
void releasePendingIrpHolder(DriverGlobals* globals, ObjectHolder* holder);
// Under the lock: the newest held request not yet handed out, now marked handed out; none when
// every request was.
PendingIrpObject* take_request_not_sent_to_tunnel(DriverGlobals* globals);

} // namespace zoclient
