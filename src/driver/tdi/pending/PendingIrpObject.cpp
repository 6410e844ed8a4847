/*
 * Creates, numbers, hands out and releases the objects that stand for held requests. An object
 * comes from the spare list or from the pool, and its status bits decide where it goes on release:
 * pool objects are freed after use, spare ones return to their list. In between, the pending list
 * is searched for requests the controller has not been given yet. The caller holds the global lock
 * except when releasing.
 */
#include "driver/tdi/pending/PendingIrpObject.h"

#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/tdi/core/DriverAssert.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/lists/ObjectList.h"
#include "driver/tdi/tables/PoolCopies.h"

#include <new>

namespace zoclient {

using namespace kshim;

namespace {

// Returns the counter and then advances it, stepping over 0 on overflow: after id 0xFFFFFFFF the
// counter wraps to 0, is set to 1, and the next id is 1.
uint32_t next_request_id(DriverGlobals* globals) {
    const uint32_t id = globals->request_id_counter;
    ++globals->request_id_counter;
    if (globals->request_id_counter == 0)
        globals->request_id_counter = 1;
    return id;
}

void free_pio_rules(PendingIrpObject* object) {
    free_rule_copy(&object->valid_ip_list_, &object->valid_ip_list_size_);
}

} // namespace

ObjectHolder* getFreePendingIrpHolder(DriverGlobals* globals, const PendingIrpRequest& request) {
    ObjectHolder* holder = get_first_object(globals->spare_list);
    PendingIrpObject* object = nullptr;
    if (holder != nullptr && holder->object_ != nullptr) {
        remove_holder(globals->spare_list, holder);
        object = static_cast<PendingIrpObject*>(holder->object_);
        // A spare object keeps the rule copy of its last use. It must go before the reset, which
        // would clear the pointer and leak the copy.
        free_pio_rules(object);
        *object = PendingIrpObject();
    } else {
        void* holderBlock = ExAllocatePoolWithTag(NonPagedPool, sizeof(ObjectHolder), DRIVER_POOL_TAG);
        if (holderBlock == nullptr)
            return nullptr;
        void* objectBlock = ExAllocatePoolWithTag(NonPagedPool, sizeof(PendingIrpObject), DRIVER_POOL_TAG);
        if (objectBlock == nullptr) {
            ExFreePoolWithTag(holderBlock, DRIVER_POOL_TAG);
            return nullptr;
        }
        holder = new (holderBlock) ObjectHolder();
        holder->list_type_ = LIST_OBJECT_TYPE_PIO;
        object = new (objectBlock) PendingIrpObject();
        // Marks the object as extra to the spare list. A reused object has this bit cleared by its
        // reset, so it goes back to the list.
        object->status_ = PIO_STATUS_DESTROY_AFTER_USE;
        holder->object_ = object;
    }
    object->globals = globals;
    object->irp = request.irp;
    object->device = request.device;
    object->continuation = request.continuation;
    object->protocol_ = request.protocol;
    object->direction_ = request.direction;
    object->remote_address = request.remote_address;
    object->remote_port = request.remote_port;
    object->local_address = request.local_address;
    object->local_port = request.local_port;
    object->process_id = request.process_id;
    // Taken after the allocations, so a failed call uses up no id.
    object->request_id = next_request_id(globals);
    return holder;
}

void destroyPendingIrpObject(PendingIrpObject* object) {
    // The object holds its rules by a raw pointer, which its destructor does not free.
    free_pio_rules(object);
    object->~PendingIrpObject();
    ExFreePoolWithTag(object, DRIVER_POOL_TAG);
}

// The holder must already be off the pending list, as nothing here unlinks it, and neither it nor
// its object may be used afterwards by the caller.
void releasePendingIrpHolder(DriverGlobals* globals, ObjectHolder* holder) {
    auto* object = static_cast<PendingIrpObject*>(holder->object_);
    if (object->status_ & PIO_STATUS_DESTROY_AFTER_USE) {
        destroyPendingIrpObject(object);
        holder->~ObjectHolder();
        ExFreePoolWithTag(holder, DRIVER_POOL_TAG);
        return;
    }
    // Just the shared spare list needs the lock; the freeing above touches no list.
    acquire_global_lock(globals);
    add_holder(globals->spare_list, holder);
    release_global_lock(globals);
}

PendingIrpObject* take_request_not_sent_to_tunnel(DriverGlobals* globals) {
    ObjectHolder* holder = nullptr;
    // Walks from the tail towards the head, starting from a null holder, and passes over the
    // cleaner's marker.
    while (get_previous_object(globals->pending_list, &holder) != nullptr) {
        if (holder->list_type_ != LIST_OBJECT_TYPE_PIO) {
            DASSERT(globals, (holder->list_type_ == LIST_OBJECT_TYPE_CLEANER_OBJECT));
            continue;
        }
        auto* object = static_cast<PendingIrpObject*>(holder->object_);
        if (!object->handed_out) {
            // The request stays on the pending list to await its answer; the flag keeps a later
            // call from handing it out again.
            object->handed_out = true;
            return object;
        }
    }
    return nullptr;
}

} // namespace zoclient
