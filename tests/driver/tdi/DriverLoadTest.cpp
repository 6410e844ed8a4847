// test-label: unit
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/DeviceFunctions.h"
#include "driver/kshim/io/ObjectNamespace.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/kshim/sync/SimulatedClockScope.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/entry/DriverEntry.h"
#include "driver/tdi/entry/DriverUnload.h"
#include "fixtures/driver/tdi/LoadedDriver.h"

#include <gtest/gtest.h>

namespace zoclient::test {
namespace {

using namespace kshim;
using fixture::LoadedDriver;

// Loads and unloads the driver over simulated transports and checks that its devices, attachments
// and pool memory appear together and go together. Most tests look at three traces: the control
// device's name, the AttachedDevice of the transports and the bytes under the driver's pool tag. A
// failed load must leave them as a finished unload does.
bool controlDeviceNamed() {
    return ObjectNamespace::instance().resolve("\\??\\zoclient") != nullptr;
}

TEST(DriverLoad, AttachesAFilterAboveEachTransportAndUnloadLeavesNothing) {
    LoadedDriver loaded;
    ASSERT_TRUE(loaded.loaded());
    DriverGlobals* globals = loaded.globals();
    // The order must match the driver's filter indexes, because the loop compares the arrays
    // position by position.
    Device* transports[] = {loaded.transport.tcp(), loaded.transport.udp(), loaded.transport.rawIp()};
    for (int index = 0; index < FILTER_COUNT; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(globals->lower_devices[index], transports[index]);
        // Checked from both sides: the filter sits directly on the transport, and it is also the
        // top of the stack.
        EXPECT_EQ(transports[index]->AttachedDevice, globals->filter_devices[index]);
        EXPECT_EQ(IoGetAttachedDevice(transports[index]), globals->filter_devices[index]);
        EXPECT_TRUE(globals->filter_devices[index]->Flags & DO_DIRECT_IO);
    }
    EXPECT_EQ(ObjectNamespace::instance().resolve("\\??\\zoclient"), globals->control_device);
    EXPECT_TRUE(globals->control_device->exclusive);
    EXPECT_EQ(loaded.unload(), 0u);
    EXPECT_FALSE(controlDeviceNamed());
    for (Device* transport : transports)
        EXPECT_EQ(transport->AttachedDevice, nullptr);
}

// Fails allocation k for k = 1, 2, 3 and so on, with a new driver each time. Once k is larger than
// the number of allocations a load makes, nothing fails, the load succeeds and the loop ends.
TEST(DriverLoad, FailureOfEachAllocationUndoesTheLoad) {
    uint64_t k = 1;
    for (; k < 1000; ++k) {
        SCOPED_TRACE(k);
        LoadedDriver loaded(k);
        if (loaded.loaded())
            break;
        EXPECT_EQ(loaded.loadStatus, STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(KPool::instance().bytesUnder(DRIVER_POOL_TAG), 0u);
        EXPECT_FALSE(controlDeviceNamed());
        EXPECT_EQ(loaded.transport.tcp()->AttachedDevice, nullptr);
    }
    // The state, the tables, the lists and the timers: many allocations, each failed once.
    EXPECT_GT(k, 10u);
    // Shows that the loop ended with a successful load and did not just run into its bound.
    EXPECT_LT(k, 1000u);
}

TEST(DriverLoad, AFilterThatCannotAttachUndoesTheLoad) {
    SimulatedClockScope clock;
    fixture::SimTransport transport;
    transport.removeDevice(2); // no "\Device\RawIp" to attach to
    DriverObject* driver = nullptr;
    EXPECT_EQ(loadDriver(DriverEntry, "zoclient", &driver), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(driver, nullptr);
    EXPECT_EQ(KPool::instance().bytesUnder(DRIVER_POOL_TAG), 0u);
    // The other two transports exist, so their filters must be gone again after the third one
    // failed.
    EXPECT_EQ(transport.tcp()->AttachedDevice, nullptr);
    EXPECT_EQ(transport.udp()->AttachedDevice, nullptr);
}

TEST(DriverLoad, UnloadLeavesTheTransportsDispatchRoutinesInPlaceOfItsOwn) {
    SimulatedClockScope clock;
    fixture::SimTransport transport;
    // The driver object is local and DriverEntry is called directly, so its dispatch table can
    // still be read after the unload.
    DriverObject driver("\\Driver\\zoclient");
    ASSERT_EQ(DriverEntry(&driver, "zoclient"), STATUS_SUCCESS);
    // Saved before the unload, because this is the one entry compared with its own earlier value
    // and not with the transport's.
    const PDRIVER_DISPATCH plugAndPlay = driver.MajorFunction[IRP_MJ_PNP];
    driver_unload(&driver);
    // Stops before IRP_MJ_PNP, which the unload leaves as it was.
    for (int major = 0; major < IRP_MJ_PNP; ++major)
        EXPECT_EQ(driver.MajorFunction[major], transport.driverObject()->MajorFunction[major]) << major;
    EXPECT_EQ(driver.MajorFunction[IRP_MJ_PNP], plugAndPlay);
    EXPECT_EQ(driver.DeviceObject, nullptr);
    EXPECT_EQ(KPool::instance().bytesUnder(DRIVER_POOL_TAG), 0u);
}

} // namespace
} // namespace zoclient::test
