// test-label: unit race
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/kshim/pool/PoolTag.h"
#include "driver/kshim/sync/KDpc.h"
#include "driver/kshim/sync/KTimer.h"
#include "driver/kshim/sync/RealClock.h"
#include "support/ScriptedDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kshim::test {
namespace {

struct Completions {
    std::atomic<int> success{0};
    std::atomic<int> cancelled{0};
};

NTSTATUS countCompletion(Device*, Irp* irp, void* context) {
    auto* completions = static_cast<Completions*>(context);
    if (irp->IoStatus.Status == STATUS_CANCELLED)
        ++completions->cancelled;
    else
        ++completions->success;
    return STATUS_MORE_PROCESSING_REQUIRED; // the sender frees it
}

void cancelHeldRequest(Device*, Irp* irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    completeRequest(irp, STATUS_CANCELLED);
}

// A transport completing a held request races a canceller: whoever takes the cancel routine
// completes it, so each request completes once.
TEST(IrpCancelRace, CancelAndCompletionCompleteARequestOnce) {
    Irp* held = nullptr;
    ScriptedDevice transport{[&](Device*, Irp* irp) {
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, cancelHeldRequest);
        held = irp;
        return STATUS_PENDING;
    }};
    Completions completions;
    constexpr int rounds = 300;
    for (int round = 0; round < rounds; ++round) {
        Irp* irp = IoAllocateIrp(1, false);
        IoSetCompletionRoutine(irp, countCompletion, &completions, true, true, true);
        ASSERT_EQ(IoCallDriver(transport.device, irp), STATUS_PENDING);
        std::thread canceller([irp] { IoCancelIrp(irp); });
        std::thread completer([held] {
            if (IoSetCancelRoutine(held, nullptr) != nullptr)
                completeRequest(held, STATUS_SUCCESS);
        });
        canceller.join();
        completer.join();
        IoFreeIrp(irp);
    }
    EXPECT_EQ(completions.success + completions.cancelled, rounds);
    EXPECT_EQ(KPool::instance().bytesUnder(IRP_POOL_TAG), 0u);
}

struct TimerCount {
    std::atomic<int> runs{0};
};

// Threads set and cancel timers of one real clock while its thread runs the due ones; the clock
// stays consistent and a flush leaves no DPC running.
TEST(IrpCancelRace, TimersAreSetAndCancelledFromManyThreads) {
    RealClock clock;
    KClock::install(&clock);
    constexpr int count = 8;
    KTimer timers[count];
    KDpc dpcs[count];
    TimerCount fired;
    for (int i = 0; i < count; ++i) {
        KeInitializeTimer(&timers[i]);
        KeInitializeDpc(
            &dpcs[i], [](KDpc*, void* context, void*, void*) { ++static_cast<TimerCount*>(context)->runs; },
            &fired);
    }
    KClock::install(nullptr);
    std::thread threads[4];
    for (int t = 0; t < 4; ++t) {
        threads[t] = std::thread([&, t] {
            for (int i = 0; i < 500; ++i) {
                KTimer* timer = &timers[(t * 2 + i) % count];
                KeSetTimer(timer, -(i % 3) * 1000, &dpcs[(t * 2 + i) % count]); // 0 to 0.2 ms ahead
                if (i % 4 == 0)
                    KeCancelTimer(timer);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (KTimer& timer : timers)
        KeCancelTimer(&timer);
    clock.flushDpcs();
    EXPECT_EQ(clock.pendingTimers(), 0u);
    const int runs = fired.runs.load();
    clock.flushDpcs();
    EXPECT_EQ(fired.runs.load(), runs); // nothing runs after the cancel and flush
}

} // namespace
} // namespace kshim::test
