// test-label: unit race
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/DeviceFunctions.h"
#include "driver/kshim/io/DriverObject.h"
#include "driver/kshim/io/IoManagerFunctions.h"
#include "driver/kshim/io/ObjectNamespace.h"
#include "support/ScriptedDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kshim::test {
namespace {

// Counts over the whole process, so tests compare it with its value at their start. It is atomic
// because the unload routine can run on whichever thread closes the last file.
std::atomic<int> sharedDeviceUnloads{0};

NTSTATUS succeedEveryRequest(Device*, Irp* irp) {
    return completeRequest(irp, STATUS_SUCCESS);
}

// Entry routine of a driver with one named device that is not exclusive, so several files can be
// open on it when the unload comes.
NTSTATUS entryOfASharedDevice(DriverObject* driver, const char*) {
    Device* device = nullptr;
    IoCreateDevice(driver, 0, "\\Device\\kshimShared", 0, 0, false, &device);
    // Opening and closing a file send requests too, so the handlers for create, close and cleanup
    // must be set before the first open.
    for (int major = IRP_MJ_CREATE; major <= IRP_MJ_CLEANUP; ++major)
        driver->MajorFunction[major] = succeedEveryRequest;
    // Deleting the device also frees its name, which is how the tests see that the unload has
    // really run.
    driver->DriverUnload = [](DriverObject* unloading) {
        ++sharedDeviceUnloads;
        IoDeleteDevice(unloading->DeviceObject);
    };
    return STATUS_SUCCESS;
}

TEST(DriverUnload, AnUnloadWaitsForTheLastCloseAndRefusesNewOpens) {
    const int unloadsBefore = sharedDeviceUnloads.load();
    DriverObject* driver = nullptr;
    ASSERT_EQ(loadDriver(entryOfASharedDevice, "\\Driver\\Shared", &driver), STATUS_SUCCESS);
    FileObject* first = nullptr;
    FileObject* second = nullptr;
    ASSERT_EQ(openFile("\\Device\\kshimShared", nullptr, 0, &first), STATUS_SUCCESS);
    ASSERT_EQ(openFile("\\Device\\kshimShared", nullptr, 0, &second), STATUS_SUCCESS);
    // False means that the unload is only pending: two files are open, and the unload routine must
    // not delete the device under them.
    EXPECT_FALSE(unloadDriver(driver));
    FileObject* late = nullptr;
    // While the unload is pending the name still exists, but the device takes no new opens. After
    // the unload the same open fails with STATUS_OBJECT_NAME_NOT_FOUND instead, as the last line
    // checks.
    EXPECT_EQ(openFile("\\Device\\kshimShared", nullptr, 0, &late), STATUS_NO_SUCH_DEVICE);
    closeFile(first);
    EXPECT_EQ(sharedDeviceUnloads.load(), unloadsBefore);
    // The last close runs the pending unload before it returns, so the count can be checked at
    // once.
    closeFile(second);
    EXPECT_EQ(sharedDeviceUnloads.load(), unloadsBefore + 1);
    EXPECT_EQ(openFile("\\Device\\kshimShared", nullptr, 0, &late), STATUS_OBJECT_NAME_NOT_FOUND);
}

// Four threads open and close the device while this one unloads the driver. Whatever the
// interleaving, the unload routine must run exactly once and the name must be gone.
TEST(DriverUnload, OpensRacingAnUnloadNeitherKeepItNorReachAGoneDevice) {
    const int unloadsBefore = sharedDeviceUnloads.load();
    DriverObject* driver = nullptr;
    ASSERT_EQ(loadDriver(entryOfASharedDevice, "\\Driver\\Shared", &driver), STATUS_SUCCESS);
    std::atomic<int> opened{0};
    std::vector<std::thread> openers;
    for (int thread = 0; thread < 4; ++thread)
        openers.emplace_back([&] {
            for (int round = 0; round < 500; ++round) {
                FileObject* file = nullptr;
                // The first refused open ends the thread, since the device does not come back.
                if (openFile("\\Device\\kshimShared", nullptr, 0, &file) != STATUS_SUCCESS)
                    break;
                ++opened;
                closeFile(file);
            }
        });
    // Waits for one successful open, so the unload does not simply come before the threads have
    // begun.
    while (opened.load() == 0)
        std::this_thread::yield();
    // The result is not checked, because it depends on whether a file happens to be open at this
    // moment.
    unloadDriver(driver);
    for (std::thread& opener : openers)
        opener.join();
    // Only valid after the joins: by then each opened file is closed, so a pending unload has had
    // its last close.
    EXPECT_EQ(sharedDeviceUnloads.load(), unloadsBefore + 1);
    EXPECT_EQ(ObjectNamespace::instance().resolve("\\Device\\kshimShared"), nullptr);
}

} // namespace
} // namespace kshim::test
