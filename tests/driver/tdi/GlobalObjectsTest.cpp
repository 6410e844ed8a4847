// test-label: unit
#include "driver/tdi/core/GlobalObjects.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/kshim/sync/SimulatedClockScope.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/GlobalLock.h"

#include <gtest/gtest.h>

#include <memory>

namespace zoclient::test {
namespace {

using kshim::KPool;

// Makes init_global_objects run out of pool at its first allocation, then its second and so on,
// until a round gets through, and checks after each round that free_global_objects gives
// everything back. Each round starts from new globals whose lock is set up first, and the same
// cleanup call serves a half-built set and a complete one.
TEST(GlobalObjects, FailingEachAllocationInTurnLeavesNothingUnderTheDriversTag) {
    kshim::SimulatedClockScope clock;
    int failures = 0;
    for (uint64_t k = 1;; ++k) {
        auto globals = std::make_unique<DriverGlobals>();
        init_global_lock(globals.get());
        KPool::instance().failAllocation(k);
        const kshim::NTSTATUS status = init_global_objects(globals.get());
        // Disarms the failure. In the round that succeeds k is 14 and init makes 13 allocations,
        // so it would still be waiting for a later one.
        KPool::instance().failAllocation(0);
        if (kshim::NT_SUCCESS(status)) {
            EXPECT_NE(globals->incoming_udp_map_list, nullptr);
            free_global_objects(globals.get());
            EXPECT_EQ(KPool::instance().bytesUnder(DRIVER_POOL_TAG), 0u);
            break;
        }
        ++failures;
        EXPECT_EQ(status, kshim::STATUS_INSUFFICIENT_RESOURCES);
        free_global_objects(globals.get());
        EXPECT_EQ(KPool::instance().bytesUnder(DRIVER_POOL_TAG), 0u) << "failing allocation " << k;
    }
    // Two tables, the pending and spare lists, the cleaner's holder and timer, the inactivity
    // timer, six more lists.
    EXPECT_EQ(failures, 13);
}

} // namespace
} // namespace zoclient::test
