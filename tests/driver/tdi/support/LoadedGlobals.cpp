/*
 * Sets the driver's global state up and down around a test and puts requests on its pending list.
 * The lock is initialised before the tables, and the destructor frees the tables before it checks
 * the pool tag for leftover bytes. Resumed requests are logged in one static vector shared by the
 * whole process, so constructing another instance empties the log.
 */
#include "LoadedGlobals.h"

#include "driver/kshim/pool/KPool.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/core/GlobalObjects.h"
#include "driver/tdi/lists/ObjectList.h"

#include <gtest/gtest.h>

namespace zoclient::test {

LoadedGlobals::LoadedGlobals() : globals(std::make_unique<DriverGlobals>()) {
    resumedRequests().clear();
    init_global_lock(globals.get());
    if (!kshim::NT_SUCCESS(init_global_objects(globals.get())))
        ADD_FAILURE() << "no tables";
}

LoadedGlobals::~LoadedGlobals() {
    free_global_objects(globals.get());
    EXPECT_EQ(kshim::KPool::instance().bytesUnder(DRIVER_POOL_TAG), 0u);
}

void LoadedGlobals::lock() {
    acquire_global_lock(globals.get());
}

void LoadedGlobals::unlock() {
    release_global_lock(globals.get());
}

ObjectHolder* LoadedGlobals::hold(uint32_t remoteAddress, uint16_t remotePort) {
    lock();
    const PendingIrpRequest request{
        nullptr,       nullptr,    recordContinuation, PROTOCOL_TCP, PROTOCOL_DIRECTION_OUTGOING,
        remoteAddress, remotePort, 0x0A000001,         40000,        1234};
    // Without a free holder nothing is listed, and the caller gets null once the lock is released.
    ObjectHolder* holder = getFreePendingIrpHolder(globals.get(), request);
    if (holder != nullptr)
        add_holder(globals->pending_list, holder);
    unlock();
    return holder;
}

void LoadedGlobals::advanceSeconds(double seconds) {
    // The clock counts 100-ns units: 1.5 seconds becomes 15,000,000.
    clockScope.clock.advance(static_cast<int64_t>(seconds * 10000000));
}

std::vector<ResumedRequest>& resumedRequests() {
    static std::vector<ResumedRequest> requests;
    return requests;
}

void recordContinuation(DriverGlobals* globals, ObjectHolder* holder) {
    auto* object = static_cast<PendingIrpObject*>(holder->object_);
    // The object's fields are copied out before the holder that leads to it is released.
    resumedRequests().push_back({object->request_id, (object->status_ & PIO_STATUS_CANCELED) != 0,
                                 kshim::KClock::current().now(), object->decision});
    releasePendingIrpHolder(globals, holder);
}

} // namespace zoclient::test
