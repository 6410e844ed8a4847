// test-label: unit
#include "driver/kshim/base/BugCheck.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/kshim/pool/PoolTag.h"
#include "support/ScriptedDevice.h"

#include <gtest/gtest.h>

#include <vector>

namespace kshim::test {
namespace {

// Sends requests down stacks of one or two drivers and checks when completion routines run, on
// which device, and with which pending mark. A holding driver at the bottom keeps the request
// pending, so a test can inspect its stack locations and then complete it by hand. Completion
// walks back up the locations, and each routine that runs appends a record to the probe passed as
// its context. Completing does not free a request here: the test that allocated it calls IoFreeIrp
// at the end, even after a halt.
struct CompletionCall {
    Device* device;
    bool pendingReturned;
};

// Records each call; returns what the test chose.
struct CompletionProbe {
    std::vector<CompletionCall> calls;
    NTSTATUS answer = STATUS_SUCCESS;
};

// Copies PendingReturned during the call, because the flag belongs to one step of the walk and can
// differ at the next level. The routine does not mark the request pending again, and the test of
// the copied location depends on that.
NTSTATUS probeRoutine(Device* device, Irp* irp, void* context) {
    auto* probe = static_cast<CompletionProbe*>(context);
    probe->calls.push_back({device, irp->PendingReturned});
    return probe->answer;
}

// The lowest driver: holds the request until the test completes it.
struct HoldingLower {
    Irp* held = nullptr;
    // The lambda captures this, so the object has to stay where it was constructed.
    ScriptedDevice device{[this](Device*, Irp* irp) {
        held = irp;
        // The mark goes on this driver's own stack location and has to accompany the
        // STATUS_PENDING result. The walk later turns it into PendingReturned for the routine
        // above.
        IoMarkIrpPending(irp);
        return STATUS_PENDING;
    }};
};

// Error and Cancel both complete with STATUS_CANCELLED. Only irp->Cancel, set for Cancel alone,
// tells them apart.
enum class Outcome { Success, Error, Cancel };

// The three flags are passed to IoSetCompletionRoutine in this order, and called is the expected
// result.
struct FlagCase {
    bool onSuccess, onError, onCancel;
    Outcome outcome;
    bool called;
};

TEST(IrpCompletion, RoutineRunsOnlyForTheOutcomesItsFlagsAskFor) {
    // A cancelled request also carries a failing status, so onError alone is enough to get the
    // call, as is onCancel alone. With onSuccess alone, neither Error nor Cancel reaches the
    // routine.
    const FlagCase cases[] = {
        {true, false, false, Outcome::Success, true},   {true, false, false, Outcome::Error, false},
        {true, false, false, Outcome::Cancel, false},   {false, true, false, Outcome::Success, false},
        {false, true, false, Outcome::Error, true},     {false, true, false, Outcome::Cancel, true},
        {false, false, true, Outcome::Success, false},  {false, false, true, Outcome::Error, false},
        {false, false, true, Outcome::Cancel, true},    {true, true, true, Outcome::Success, true},
        {true, true, true, Outcome::Error, true},       {true, true, true, Outcome::Cancel, true},
        {false, false, false, Outcome::Success, false}, {true, true, false, Outcome::Cancel, true},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.onSuccess << c.onError << c.onCancel << " outcome " << static_cast<int>(c.outcome));
        HoldingLower lower;
        Irp* irp = IoAllocateIrp(1, false);
        CompletionProbe probe;
        IoSetCompletionRoutine(irp, probeRoutine, &probe, c.onSuccess, c.onError, c.onCancel);
        ASSERT_EQ(IoCallDriver(lower.device.device, irp), STATUS_PENDING);
        // The flag is set directly rather than through IoCancelIrp, as only its value during the
        // completion walk matters here.
        if (c.outcome == Outcome::Cancel)
            irp->Cancel = true;
        completeRequest(irp, c.outcome == Outcome::Success ? STATUS_SUCCESS : STATUS_CANCELLED);
        ASSERT_EQ(probe.calls.size(), c.called ? 1u : 0u);
        if (c.called) {
            EXPECT_EQ(probe.calls[0].device, nullptr); // the sender holds no location of its own
            EXPECT_TRUE(probe.calls[0].pendingReturned);
        }
        IoFreeIrp(irp);
    }
}

// sender -> filter -> lower, the filter copying or skipping its location.
struct ThreeLevels {
    HoldingLower lower;
    CompletionProbe filterProbe;
    // Read on each call of the filter, so a test may change it after construction but before
    // send().
    bool filterCopies = true;
    ScriptedDevice filter{[this](Device*, Irp* irp) {
        if (filterCopies) {
            // The copy comes first because it prepares the next location, and the routine is then
            // stored in that same location.
            IoCopyCurrentIrpStackLocationToNext(irp);
            IoSetCompletionRoutine(irp, probeRoutine, &filterProbe, true, true, true);
        } else {
            // Skipping gives the filter's own location to the lower driver. The filter then has no
            // place for a routine, so its probe stays empty.
            IoSkipCurrentIrpStackLocation(irp);
        }
        return IoCallDriver(lower.device.device, irp);
    }};
    CompletionProbe senderProbe;
    // Two locations serve the filter and the lower driver; the sender has none. The struct does
    // not free the request, so each test must.
    Irp* irp = IoAllocateIrp(2, false);

    // Fills the location that the filter will see as its current one. This has to happen before
    // IoCallDriver, which moves the request on to that location.
    NTSTATUS send() {
        IoStackLocation* next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->MinorFunction = 7;
        // The address serves as a recognisable value, which the copy test looks for again in the
        // lowest location.
        next->Parameters.Others.Argument1 = &senderProbe;
        IoSetCompletionRoutine(irp, probeRoutine, &senderProbe, true, true, true);
        return IoCallDriver(filter.device, irp);
    }
};

TEST(IrpCompletion, CopiedLocationCarriesTheParametersButNotTheCompletionFields) {
    ThreeLevels levels;
    ASSERT_EQ(levels.send(), STATUS_PENDING);
    Irp* irp = levels.lower.held;
    IoStackLocation* lowest = IoGetCurrentIrpStackLocation(irp);
    // With two locations the counter starts at 3; the call to the filter makes it 2 and the call
    // to the lower driver makes it 1.
    EXPECT_EQ(irp->CurrentLocation, 1);
    EXPECT_EQ(lowest->MinorFunction, 7);
    EXPECT_EQ(lowest->Parameters.Others.Argument1, &levels.senderProbe);
    EXPECT_EQ(lowest->CompletionRoutine, probeRoutine);
    // A routine is kept in the location below its owner, so the lowest driver's location holds the
    // filter's routine and context.
    EXPECT_EQ(lowest->Context, &levels.filterProbe);
    EXPECT_EQ(lowest->DeviceObject, levels.lower.device.device);
    completeRequest(irp, STATUS_SUCCESS);
    ASSERT_EQ(levels.filterProbe.calls.size(), 1u);
    // The routine receives the device of the driver that registered it, not of the driver that
    // completed the request.
    EXPECT_EQ(levels.filterProbe.calls[0].device, levels.filter.device);
    // The filter's routine did not mark the request pending again, so the sender does not see it.
    ASSERT_EQ(levels.senderProbe.calls.size(), 1u);
    EXPECT_FALSE(levels.senderProbe.calls[0].pendingReturned);
    IoFreeIrp(irp);
}

TEST(IrpCompletion, SkippedLocationHandsTheSendersRoutineAndPendingUpward) {
    ThreeLevels levels;
    levels.filterCopies = false;
    ASSERT_EQ(levels.send(), STATUS_PENDING);
    Irp* irp = levels.lower.held;
    EXPECT_EQ(irp->CurrentLocation, 2); // the filter's own location, given to the lower driver
    EXPECT_EQ(IoGetCurrentIrpStackLocation(irp)->Context, &levels.senderProbe);
    completeRequest(irp, STATUS_SUCCESS);
    EXPECT_TRUE(levels.filterProbe.calls.empty());
    ASSERT_EQ(levels.senderProbe.calls.size(), 1u);
    // The lower driver put its pending mark on the location it shares with the filter, so the mark
    // reaches the sender's routine directly.
    EXPECT_TRUE(levels.senderProbe.calls[0].pendingReturned);
    IoFreeIrp(irp);
}

// The middle driver copies its location but registers no routine, so nobody there could mark the
// request pending again. The walk itself has to carry the mark from location 1 to location 2,
// where the sender's routine is stored.
TEST(IrpCompletion, PendingIsPropagatedPastLocationsWithoutRoutine) {
    HoldingLower lower;
    ScriptedDevice middle{[&](Device*, Irp* irp) {
        IoCopyCurrentIrpStackLocationToNext(irp);
        return IoCallDriver(lower.device.device, irp);
    }};
    Irp* irp = IoAllocateIrp(2, false);
    CompletionProbe probe;
    IoSetCompletionRoutine(irp, probeRoutine, &probe, true, true, true);
    ASSERT_EQ(IoCallDriver(middle.device, irp), STATUS_PENDING);
    completeRequest(lower.held, STATUS_SUCCESS);
    ASSERT_EQ(probe.calls.size(), 1u);
    EXPECT_TRUE(probe.calls[0].pendingReturned);
    IoFreeIrp(irp);
}

TEST(IrpCompletion, MoreProcessingRequiredStopsTheWalkUntilTheRequestIsCompletedAgain) {
    ThreeLevels levels;
    // Takes effect when the filter's routine runs, and applies to each later call as well.
    levels.filterProbe.answer = STATUS_MORE_PROCESSING_REQUIRED;
    levels.send();
    Irp* irp = levels.lower.held;
    completeRequest(irp, STATUS_SUCCESS);
    EXPECT_EQ(levels.filterProbe.calls.size(), 1u);
    EXPECT_TRUE(levels.senderProbe.calls.empty());
    // The completed flag is set only once the walk gets past the last routine, not when a routine
    // stops it.
    EXPECT_FALSE(irp->completed);
    // The filter owns the request again, at its own location, and finishes it later.
    EXPECT_EQ(irp->CurrentLocation, 2);
    // The second completion resumes at location 2, which holds the sender's routine. The filter's
    // routine sits in location 1, already passed, so its count stays at 1.
    completeRequest(irp, STATUS_CANCELLED);
    EXPECT_EQ(levels.filterProbe.calls.size(), 1u);
    ASSERT_EQ(levels.senderProbe.calls.size(), 1u);
    EXPECT_TRUE(irp->completed);
    IoFreeIrp(irp);
}

TEST(IrpCompletion, FaultsOfCompletionHalt) {
    HoldingLower lower;
    Irp* irp = IoAllocateIrp(1, false);
    IoCallDriver(lower.device.device, irp);

    // STATUS_PENDING is not a final status, so completing with it halts. The halt must leave the
    // request usable, because the steps below complete the same request.
    irp->IoStatus.Status = STATUS_PENDING;
    EXPECT_THROW(IoCompleteRequest(irp, IO_NO_INCREMENT), BugCheck);

    // A request may not be completed while a cancel routine is still set, even with a valid
    // status. Clearing the routine afterwards is what lets the next completion pass.
    IoSetCancelRoutine(irp, [](Device*, Irp*) {});
    irp->IoStatus.Status = STATUS_SUCCESS;
    EXPECT_THROW(IoCompleteRequest(irp, IO_NO_INCREMENT), BugCheck);
    IoSetCancelRoutine(irp, nullptr);

    IoCompleteRequest(irp, IO_NO_INCREMENT);
    try {
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        ADD_FAILURE() << "a second completion passed";
    } catch (const BugCheck& stop) {
        EXPECT_EQ(stop.code(), MULTIPLE_IRP_COMPLETE_REQUESTS);
    }
    IoFreeIrp(irp);
}

// The single location is taken by the forwarding driver, with the counter going from 2 to 1.
// Passing the request on would need location 0, which does not exist, so the lowest driver's
// handler is not reached.
TEST(IrpCompletion, RequestWithoutASpareLocationHaltsAtTheCall) {
    ScriptedDevice lowest{[](Device*, Irp* irp) { return completeRequest(irp, STATUS_SUCCESS); }};
    ScriptedDevice forwarding{[&](Device*, Irp* irp) {
        IoCopyCurrentIrpStackLocationToNext(irp);
        return IoCallDriver(lowest.device, irp);
    }};
    Irp* irp = IoAllocateIrp(1, false);
    try {
        IoCallDriver(forwarding.device, irp);
        ADD_FAILURE() << "a location past the stack was used";
    } catch (const BugCheck& stop) {
        EXPECT_EQ(stop.code(), NO_MORE_IRP_STACK_LOCATIONS);
    }
    IoFreeIrp(irp);
}

TEST(IrpCompletion, CancelCallsTheCancelRoutineUnderTheCancelLock) {
    HoldingLower lower;
    Irp* irp = IoAllocateIrp(1, false);
    CompletionProbe probe;
    // Only the cancel flag is given, so the one recorded call shows that the request was completed
    // as cancelled.
    IoSetCompletionRoutine(irp, probeRoutine, &probe, false, false, true);
    IoCallDriver(lower.device.device, irp);

    EXPECT_FALSE(IoCancelIrp(irp)); // no routine yet: only the flag
    EXPECT_TRUE(irp->Cancel);

    // Static, because a lambda used as a plain function pointer cannot capture a local. It is
    // cleared separately, since the initial value would not be restored if the test ran again in
    // one process.
    static Device* cancelledOn;
    cancelledOn = nullptr;
    IoSetCancelRoutine(irp, [](Device* device, Irp* cancelled) {
        cancelledOn = device;
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
        // The routine is entered with the cancel lock held and must release it, restoring the
        // level saved in CancelIrql. It does so before completing, so that completion routines do
        // not run under the lock.
        IoReleaseCancelSpinLock(cancelled->CancelIrql);
        completeRequest(cancelled, STATUS_CANCELLED);
    });
    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_EQ(cancelledOn, lower.device.device);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(probe.calls.size(), 1u);
    EXPECT_FALSE(IoCancelIrp(irp)); // the routine is taken once
    IoFreeIrp(irp);
}

TEST(IrpCompletion, AllocatedRequestHasItsStackAndComesFromThePool) {
    // Compares with the amount found at the start, so the test does not rely on the pool being
    // empty.
    const uint64_t before = KPool::instance().bytesUnder(IRP_POOL_TAG);
    Irp* irp = IoAllocateIrp(5, false);
    EXPECT_EQ(irp->StackCount, 5);
    // A new request stands one above its top location, here 5 + 1. It therefore has no current
    // location, while the next one is location 5.
    EXPECT_EQ(irp->CurrentLocation, 6);
    EXPECT_THROW(IoGetCurrentIrpStackLocation(irp), BugCheck);
    EXPECT_EQ(IoGetNextIrpStackLocation(irp), irp->location(5));
    EXPECT_GT(KPool::instance().bytesUnder(IRP_POOL_TAG), before);
    IoFreeIrp(irp);
    EXPECT_EQ(KPool::instance().bytesUnder(IRP_POOL_TAG), before);
    EXPECT_THROW(IoAllocateIrp(0, false), BugCheck);
}

} // namespace
} // namespace kshim::test
