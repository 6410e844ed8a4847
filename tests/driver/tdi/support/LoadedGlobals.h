#pragma once

// The driver's state with its tables, lists and cleaner, as a loaded driver has them, on a
// simulated clock; the destructor frees them and checks that nothing stays under the driver's tag.

#include "driver/kshim/sync/SimulatedClockScope.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/pending/PendingIrpObject.h"

#include <memory>
#include <vector>

namespace zoclient::test {

class LoadedGlobals {
public:
    LoadedGlobals();
    ~LoadedGlobals();
    LoadedGlobals(const LoadedGlobals&) = delete;
    LoadedGlobals& operator=(const LoadedGlobals&) = delete;

    void lock();
    void unlock();
    // Holds a request under the lock as a handler does, with recordContinuation.
    ObjectHolder* hold(uint32_t remoteAddress, uint16_t remotePort);
    void advanceSeconds(double seconds);

    kshim::SimulatedClockScope clockScope;
    std::unique_ptr<DriverGlobals> globals;
    bool freed = false;
};

// What a held request's continuation saw: its request id and whether it was given up.
struct ResumedRequest {
    uint32_t request_id;
    bool canceled;
    int64_t at; // simulated time, 100-ns units
    uint8_t decision;
};

std::vector<ResumedRequest>& resumedRequests();
// Records the call and releases the holder, as every continuation ends.
void recordContinuation(DriverGlobals* globals, ObjectHolder* holder);

} // namespace zoclient::test
