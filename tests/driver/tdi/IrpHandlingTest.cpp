// test-label: unit
#include "driver/tdi/core/IrpHandling.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/pool/KPool.h"
#include "support/LoadedGlobals.h"

#include "../kshim/support/ScriptedDevice.h"

#include <gtest/gtest.h>

#include <vector>

namespace zoclient::test {
namespace {

using namespace kshim;

// Sends requests through a filter device that hands them to complete_or_forward_irp, with a
// scripted transport below, and checks which completion routines run, in what order and with what
// status. The two routines write to one shared log, the driver's and the caller's, and the
// fixture's fields choose what the filter and the transport do. Those fields must be set before
// the request is sent. Much of it concerns requests with one stack location, where the filter uses
// up the only one and the driver's routine has to share it with the caller's.
struct RoutineCall {
    const char* who;
    Device* device;
};

// Passed as context to both routines, so the order of calls shows who ran first. driverAnswer is
// what the driver's routine returns: STATUS_MORE_PROCESSING_REQUIRED stops the completion there.
struct RoutineLog {
    std::vector<RoutineCall> calls;
    NTSTATUS driverAnswer = STATUS_SUCCESS;
};

NTSTATUS driverRoutine(Device* device, Irp* irp, void* context) {
    auto* log = static_cast<RoutineLog*>(context);
    log->calls.push_back({"driver", device});
    // A completion routine has to pass the pending mark on to the location above, or the caller
    // would not see that the request had been pending.
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    return log->driverAnswer;
}

NTSTATUS callerRoutine(Device* device, Irp*, void* context) {
    static_cast<RoutineLog*>(context)->calls.push_back({"caller", device});
    return STATUS_SUCCESS;
}

// A filter of the core's over a scripted transport that completes with the chosen status.
struct FilterOverTransport {
    LoadedGlobals loaded;
    RoutineLog log;
    NTSTATUS transportStatus = STATUS_SUCCESS;
    // 0 lets the filter pass the request down; the other values used here make it complete the
    // request itself.
    NTSTATUS handlingStatus = 0;
    bool withDriverRoutine = true;
    // Set only when transportPends is on; the test then completes this request itself, as a
    // transport would later on.
    Irp* heldByTransport = nullptr;
    bool transportPends = false;
    int transportCalls = 0;
    kshim::test::ScriptedDevice transport{[this](Device*, Irp* irp) {
        ++transportCalls;
        if (transportPends) {
            heldByTransport = irp;
            IoMarkIrpPending(irp);
            return STATUS_PENDING;
        }
        // A cancelled request ends with STATUS_CANCELLED whatever transportStatus says.
        if (irp->Cancel)
            return kshim::test::completeRequest(irp, STATUS_CANCELLED);
        return kshim::test::completeRequest(irp, transportStatus);
    }};
    // Takes the place of the driver's dispatch routine: init fills the handling from the device
    // and the request, the test's choices are laid over it, and the last call acts on them.
    kshim::test::ScriptedDevice filter{[this](Device* device, Irp* irp) {
        IrpHandling handling;
        init_irp_handling(loaded.globals.get(), device, irp, &handling);
        EXPECT_EQ(handling.protocol_, PROTOCOL_TCP);
        handling.status_ = handlingStatus;
        if (withDriverRoutine) {
            handling.completion_routine = driverRoutine;
            handling.completion_context = &log;
        }
        return complete_or_forward_irp(&handling);
    }};

    FilterOverTransport() {
        // Both devices go under the same index. That is how the filter is known as the TCP one,
        // which its own check of protocol_ relies on, and how the request finds the transport.
        loaded.globals->filter_devices[FILTER_TCP] = filter.device;
        loaded.globals->lower_devices[FILTER_TCP] = transport.device;
    }

    // A request from a caller that sized it for the transport alone: no spare location.
    NTSTATUS send(Irp* irp, bool onSuccess, bool onError, bool onCancel) {
        // The next location is the one the filter will see as its current one. With
        // IoAllocateIrp(1) that is location 1, the last, so nothing is left below it for the
        // transport.
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        IoSetCompletionRoutine(irp, callerRoutine, &log, onSuccess, onError, onCancel);
        return IoCallDriver(filter.device, irp);
    }
};

// The first three flags are the outcomes the caller asks to be told of; callerCalled says whether
// its routine should run for the outcome that comes.
struct ShortageCase {
    bool onSuccess, onError, onCancel;
    NTSTATUS transportStatus;
    bool cancel;
    bool callerCalled;
};

TEST(IrpHandling, WithoutASpareLocationTheCallersRoutineRunsOnlyForTheOutcomeItAsked) {
    // The cancel flag follows irp->Cancel and not the status: STATUS_CANCELLED with Cancel unset
    // counts as an error, so the sixth row, which asks for cancel alone, expects no call, while
    // the third, which asks for errors, expects one.
    const ShortageCase cases[] = {
        {true, false, false, STATUS_SUCCESS, false, true},
        {true, false, false, STATUS_CANCELLED, false, false},
        {false, true, false, STATUS_CANCELLED, false, true},
        {false, true, false, STATUS_SUCCESS, false, false},
        {false, false, true, STATUS_CANCELLED, true, true},
        {false, false, true, STATUS_CANCELLED, false, false},
        {true, true, true, STATUS_SUCCESS, false, true},
        {false, false, false, STATUS_SUCCESS, false, false},
    };
    for (const ShortageCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.onSuccess << c.onError << c.onCancel << " cancel " << c.cancel);
        FilterOverTransport f;
        // Taken after the fixture is built, so it covers the driver's tables and a later
        // difference can only come from the request.
        const uint64_t tablesOnly = KPool::instance().bytesUnder(DRIVER_POOL_TAG);
        f.transportStatus = c.transportStatus;
        Irp* irp = IoAllocateIrp(1, false);
        irp->Cancel = c.cancel;
        EXPECT_EQ(f.send(irp, c.onSuccess, c.onError, c.onCancel),
                  c.cancel ? STATUS_CANCELLED : c.transportStatus);
        ASSERT_GE(f.log.calls.size(), 1u);
        EXPECT_STREQ(f.log.calls[0].who, "driver");
        EXPECT_EQ(f.log.calls[0].device, f.filter.device); // as if it had a location of its own
        EXPECT_EQ(f.log.calls.size(), c.callerCalled ? 2u : 1u);
        if (c.callerCalled) {
            // The caller allocated the request and has no stack location of its own, so there is
            // no device to give its routine.
            EXPECT_EQ(f.log.calls[1].device, nullptr);
        }
        EXPECT_TRUE(irp->completed);
        EXPECT_EQ(KPool::instance().bytesUnder(DRIVER_POOL_TAG), tablesOnly); // the saved routine is freed
        IoFreeIrp(irp);
    }
}

// The driver's routine stops the completion, and the request must then look as if that routine had
// never taken the caller's place. The second IoCompleteRequest therefore runs the caller's routine
// and not the driver's again, which makes two calls in all.
TEST(IrpHandling, DriverThatKeepsTheRequestStillReachesTheCallerWhenItCompletesIt) {
    FilterOverTransport f;
    f.log.driverAnswer = STATUS_MORE_PROCESSING_REQUIRED;
    Irp* irp = IoAllocateIrp(1, false);
    f.send(irp, true, true, true);
    ASSERT_EQ(f.log.calls.size(), 1u);
    EXPECT_FALSE(irp->completed);
    EXPECT_EQ(irp->CurrentLocation, 1); // the driver's location, with the caller's routine back in it
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    ASSERT_EQ(f.log.calls.size(), 2u);
    EXPECT_STREQ(f.log.calls[1].who, "caller");
    IoFreeIrp(irp);
}

TEST(IrpHandling, PendingTransportIsSeenByTheDriverAndTheCaller) {
    FilterOverTransport f;
    f.transportPends = true;
    Irp* irp = IoAllocateIrp(1, false);
    struct Seen {
        bool pending = false;
    } seen;
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    // Set by hand instead of through send(), whose callerRoutine does not record PendingReturned.
    IoSetCompletionRoutine(
        irp,
        [](Device*, Irp* completed, void* context) {
            static_cast<Seen*>(context)->pending = completed->PendingReturned;
            return STATUS_SUCCESS;
        },
        &seen, true, true, true);
    EXPECT_EQ(IoCallDriver(f.filter.device, irp), STATUS_PENDING);
    // The transport finishes later, from outside the dispatch call. The mark then climbs from the
    // transport through driverRoutine, which repeats it, to the caller.
    kshim::test::completeRequest(f.heldByTransport, STATUS_SUCCESS);
    EXPECT_TRUE(seen.pending);
    IoFreeIrp(irp);
}

// expected is both what IoCallDriver returns and the status the request ends with; spareLocations
// counts those beyond the one the filter needs.
struct ForwardCase {
    int spareLocations;
    bool withDriverRoutine;
    NTSTATUS handlingStatus;
    NTSTATUS irpStatus; // what the request carries before
    NTSTATUS expected;
    size_t driverCalls;
    bool transportCalled;
};

// A handling status of 0 sends the request down. IRP_HANDLING_COMPLETE_AS_IS completes it with the
// status it already carries, and another status is written into it first. In both of these the
// transport is not called, nor is the driver's routine, although one is set.
TEST(IrpHandling, StatusDecidesBetweenPassingDownAndCompleting) {
    const ForwardCase cases[] = {
        {1, false, 0, 0, STATUS_SUCCESS, 0, true}, // skipped
        {1, true, 0, 0, STATUS_SUCCESS, 1, true},  // copied, routine on the way back
        {0, false, 0, 0, STATUS_SUCCESS, 0, true}, // skipped in its own location
        {1, true, IRP_HANDLING_COMPLETE_AS_IS, STATUS_CANCELLED, STATUS_CANCELLED, 0, false},
        {1, true, static_cast<NTSTATUS>(0xC0000140), 0, static_cast<NTSTATUS>(0xC0000140), 0, false},
    };
    for (const ForwardCase& c : cases) {
        SCOPED_TRACE(c.handlingStatus);
        FilterOverTransport f;
        f.withDriverRoutine = c.withDriverRoutine;
        f.handlingStatus = c.handlingStatus;
        // One spare gives two locations, one for the filter and one for the transport; none leaves
        // the filter's alone.
        Irp* irp = IoAllocateIrp(static_cast<CCHAR>(1 + c.spareLocations), false);
        // Matters in the fourth case, where the expected STATUS_CANCELLED can come only from here.
        irp->IoStatus.Status = c.irpStatus;
        irp->IoStatus.Information = 99;
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        EXPECT_EQ(IoCallDriver(f.filter.device, irp), c.expected);
        EXPECT_EQ(f.transportCalls, c.transportCalled ? 1 : 0);
        EXPECT_EQ(f.log.calls.size(), c.driverCalls);
        EXPECT_EQ(irp->IoStatus.Status, c.expected);
        EXPECT_TRUE(irp->completed);
        IoFreeIrp(irp);
    }
}

// The driver's routine still runs, so that what it was given to free is freed.
TEST(IrpHandling, NoPoolForTheSavedRoutineCompletesWithInsufficientResources) {
    for (const NTSTATUS driverAnswer : {STATUS_SUCCESS, STATUS_MORE_PROCESSING_REQUIRED}) {
        FilterOverTransport f;
        f.log.driverAnswer = driverAnswer;
        Irp* irp = IoAllocateIrp(1, false);
        // Armed after the fixture and the request have been allocated, so that it hits the
        // allocation for the saved routine and not one of theirs.
        KPool::instance().failAllocation(1);
        // The caller asked for errors only, and running out of pool is one, so its routine is due
        // as well.
        EXPECT_EQ(f.send(irp, false, true, false), STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(f.transportCalls, 0);
        ASSERT_GE(f.log.calls.size(), 1u);
        EXPECT_STREQ(f.log.calls[0].who, "driver");
        EXPECT_EQ(f.log.calls[0].device, f.filter.device);
        EXPECT_EQ(irp->IoStatus.Status, STATUS_INSUFFICIENT_RESOURCES);
        if (driverAnswer == STATUS_MORE_PROCESSING_REQUIRED) {
            // The driver kept the request; its own completion reaches the caller.
            EXPECT_EQ(f.log.calls.size(), 1u);
            EXPECT_FALSE(irp->completed);
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        }
        // Both answers end with the same two calls; they differ in whether the caller's came at
        // once or after the second completion.
        ASSERT_EQ(f.log.calls.size(), 2u);
        EXPECT_STREQ(f.log.calls[1].who, "caller");
        IoFreeIrp(irp);
    }
}

} // namespace
} // namespace zoclient::test
