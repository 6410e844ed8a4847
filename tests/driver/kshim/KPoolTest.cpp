// test-label: unit
#include "driver/kshim/pool/KPool.h"
#include "driver/kshim/base/BugCheck.h"
#include "driver/kshim/io/IoManagerFunctions.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/io/Mdl.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/kshim/pool/PoolTag.h"
#include "support/ScriptedDevice.h"

#include <gtest/gtest.h>

#include <vector>

namespace kshim::test {
namespace {

// Checks the pool's bookkeeping per tag and its switch for making a chosen allocation fail. The
// pool is one shared instance, so counts and an armed failure carry over from test to test; each
// test frees its blocks and leaves no failure armed. The last test uses the switch to fail, one
// after another, the allocations made while building a device control request.
constexpr ULONG driverTag = poolTag("DRV1");
constexpr ULONG otherTag = poolTag("DRV2");

TEST(KPool, CountsBytesAndBlocksPerTag) {
    // The first character goes into the lowest byte: 0x44 is D, 0x52 is R, 0x56 is V and 0x31 is
    // 1.
    EXPECT_EQ(driverTag, 0x31565244u); // "DRV1" as it stands in memory
    void* a = ExAllocatePoolWithTag(NonPagedPool, 100, driverTag);
    void* b = ExAllocatePoolWithTag(NonPagedPool, 28, driverTag);
    void* c = ExAllocatePoolWithTag(NonPagedPool, 7, otherTag);
    // The counts are of requested bytes, 100 + 28, without any rounding for alignment or
    // bookkeeping.
    EXPECT_EQ(KPool::instance().bytesUnder(driverTag), 128u);
    EXPECT_EQ(KPool::instance().blocksUnder(driverTag), 2u);
    EXPECT_EQ(KPool::instance().bytesUnder(otherTag), 7u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    ExFreePoolWithTag(a, driverTag);
    // Freeing without a tag still lowers the right count, because the pool knows the tag the block
    // was allocated under.
    ExFreePool(c);
    EXPECT_EQ(KPool::instance().bytesUnder(driverTag), 28u);
    EXPECT_EQ(KPool::instance().bytesUnder(otherTag), 0u);
    // The refused free must leave the block allocated, since the next line frees it under its own
    // tag.
    EXPECT_THROW(ExFreePoolWithTag(b, otherTag), BugCheck); // under another tag
    ExFreePoolWithTag(b, driverTag);
    EXPECT_EQ(KPool::instance().blocksUnder(driverTag), 0u);
    EXPECT_THROW(ExFreePool(nullptr), BugCheck);
}

TEST(KPool, FailsExactlyTheChosenAllocation) {
    for (uint64_t k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        // Counting starts at this call, and k is one-based: k = 2 makes blocks[1] null.
        KPool::instance().failAllocation(k);
        std::vector<void*> blocks;
        // Five allocations for a k of at most 4 leave at least one after the failure, which shows
        // that only a single allocation fails.
        for (int i = 0; i < 5; ++i)
            blocks.push_back(ExAllocatePoolWithTag(PagedPool, 16, driverTag));
        for (uint64_t i = 0; i < blocks.size(); ++i)
            EXPECT_EQ(blocks[i] == nullptr, i + 1 == k) << i;
        for (void* block : blocks)
            if (block != nullptr)
                ExFreePoolWithTag(block, driverTag);
        EXPECT_EQ(KPool::instance().bytesUnder(driverTag), 0u);
    }
    KPool::instance().failAllocation(2);
    KPool::instance().failAllocation(0); // cancelled
    void* first = ExAllocatePoolWithTag(PagedPool, 1, driverTag);
    void* second = ExAllocatePoolWithTag(PagedPool, 1, driverTag);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    ExFreePool(first);
    ExFreePool(second);
}

// Requests and descriptors come from the same pool, so a walk over "fail the k-th allocation"
// reaches the paths where the kernel has no request or descriptor to give.
TEST(KPool, EachAllocationOfARequestCanFailWithoutLeaking) {
    ScriptedDevice device{[](Device*, Irp* irp) { return completeRequest(irp, 0); }};
    char output[8];
    int failures = 0;
    // Has no fixed end: k grows until the path asks for fewer than k allocations. Here k = 1, 2
    // and 3 each fail one; at k = 4 only 3 are asked for, the request is built and the loop ends.
    for (uint64_t k = 1;; ++k) {
        const uint64_t before = KPool::instance().allocationCount();
        KPool::instance().failAllocation(k);
        IO_STATUS_BLOCK status;
        Irp* irp = IoBuildDeviceIoControlRequest(0x99186001, device.device, "in", 2, output, sizeof output,
                                                 false, nullptr, &status);
        const uint64_t asked = KPool::instance().allocationCount() - before;
        // Disarmed before the request is sent, or a failure that has not struck yet would hit some
        // later allocation.
        KPool::instance().failAllocation(0);
        if (irp == nullptr) {
            ++failures;
        } else {
            callDriverAndWait(device.device, irp, nullptr, &status);
            if (asked < k)
                break; // every allocation of the path has been failed once
        }
        // A failed build must give back what it already had. At k = 3, for example, both the
        // request and its system buffer have to be released.
        EXPECT_EQ(KPool::instance().bytesUnder(IRP_POOL_TAG), 0u);
        EXPECT_EQ(KPool::instance().bytesUnder(MDL_POOL_TAG), 0u);
        EXPECT_EQ(KPool::instance().bytesUnder(poolTag("IoSB")), 0u);
    }
    EXPECT_EQ(failures, 3); // the request, its system buffer, the output's descriptor
}

} // namespace
} // namespace kshim::test
