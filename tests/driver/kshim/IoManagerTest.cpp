// test-label: unit
#include "driver/kshim/base/BugCheck.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/DeviceFunctions.h"
#include "driver/kshim/io/IoManagerFunctions.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/io/Mdl.h"
#include "driver/kshim/io/ObjectNamespace.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/kshim/pool/PoolTag.h"
#include "driver/kshim/sync/KEvent.h"
#include "driver/kshim/tdi/FileFullEaInformation.h"
#include "support/ScriptedDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kshim::test {
namespace {

NTSTATUS succeedAll(Device*, Irp* irp) {
    return completeRequest(irp, STATUS_SUCCESS);
}

// The link and the device name lead to the same device, so an open through one must block an open
// through the other until the file is closed.
TEST(IoManager, ExclusiveDeviceIsOpenOnceAtATimeAndThroughItsLink) {
    ScriptedDevice control{succeedAll, "\\Device\\kshimExclusive", true};
    ASSERT_EQ(IoCreateSymbolicLink("\\??\\kshimExclusive", "\\Device\\kshimExclusive"), STATUS_SUCCESS);
    FileObject* first = nullptr;
    ASSERT_EQ(openFile("\\??\\kshimExclusive", nullptr, 0, &first), STATUS_SUCCESS);
    EXPECT_EQ(first->DeviceObject, control.device);
    FileObject* second = nullptr;
    EXPECT_EQ(openFile("\\Device\\kshimExclusive", nullptr, 0, &second), STATUS_ACCESS_DENIED);
    EXPECT_EQ(second, nullptr);
    closeFile(first);
    ASSERT_EQ(openFile("\\Device\\kshimExclusive", nullptr, 0, &second), STATUS_SUCCESS);
    closeFile(second);
    EXPECT_EQ(IoDeleteSymbolicLink("\\??\\kshimExclusive"), STATUS_SUCCESS);
    // The second delete finds nothing. The device itself still exists, but it can no longer be
    // opened through the link.
    EXPECT_EQ(IoDeleteSymbolicLink("\\??\\kshimExclusive"), STATUS_OBJECT_NAME_NOT_FOUND);
    FileObject* none = nullptr;
    EXPECT_EQ(openFile("\\??\\kshimExclusive", nullptr, 0, &none), STATUS_OBJECT_NAME_NOT_FOUND);
}

// A second driver cannot take a name in use, and the failed creation leaves the name with its
// first device. When the scripted device goes at the end of the block, its name goes too.
TEST(IoManager, NamesAreUniqueAndGoWithTheirDevice) {
    {
        ScriptedDevice named{succeedAll, "\\Device\\kshimNamed"};
        DriverObject other("\\Driver\\Other");
        Device* clash = nullptr;
        EXPECT_EQ(IoCreateDevice(&other, 0, "\\Device\\kshimNamed", 0, 0, false, &clash),
                  STATUS_OBJECT_NAME_COLLISION);
        EXPECT_EQ(clash, nullptr);
        EXPECT_EQ(ObjectNamespace::instance().resolve("\\Device\\kshimNamed"), named.device);
    }
    EXPECT_EQ(ObjectNamespace::instance().resolve("\\Device\\kshimNamed"), nullptr);
}

// The file is opened by the transport's name, yet each request must reach the filter attached
// above it first. Both handlers write to one list, which therefore shows the order of the calls.
TEST(IoManager, CreateGoesToTheTopOfTheStackWithItsAttributes) {
    std::vector<std::string> seen;
    ScriptedDevice transport{[&](Device*, Irp* irp) {
                                 IoStackLocation* location = IoGetCurrentIrpStackLocation(irp);
                                 seen.push_back("transport " + std::to_string(location->MajorFunction));
                                 return completeRequest(irp, STATUS_SUCCESS);
                             },
                             "\\Device\\kshimTcp"};
    // The handler refers to the filter that is still being built here. It reads filter.lower only
    // when a request arrives, and the first one comes after attachAbove.
    ScriptedDevice filter{[&](Device*, Irp* irp) {
        IoStackLocation* location = IoGetCurrentIrpStackLocation(irp);
        std::string entry = "filter " + std::to_string(location->MajorFunction);
        // Only the create request is read as carrying an attribute; for cleanup and close the
        // system buffer is left alone.
        if (location->MajorFunction == IRP_MJ_CREATE) {
            auto* attribute = static_cast<FILE_FULL_EA_INFORMATION*>(irp->AssociatedIrp.SystemBuffer);
            entry += " " + std::string(attribute->EaName, attribute->EaNameLength) + " " +
                     std::to_string(location->Parameters.Create.EaLength);
        }
        seen.push_back(entry);
        // Hands the filter's own stack location on to the device below, so the transport sees the
        // same major function and parameters. No completion routine can be set this way.
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(filter.lower, irp);
    }};
    EXPECT_EQ(filter.attachAbove("\\Device\\kshimTcp"), transport.device);
    // A request sent to the filter passes through one device more, so it needs one more stack
    // location.
    EXPECT_EQ(filter.device->StackSize, transport.device->StackSize + 1);
    EXPECT_EQ(IoGetAttachedDevice(transport.device), filter.device);

    // Room for the header, the attribute's name and a value of 22 bytes, which stays zero.
    std::vector<char> attributes(sizeof(FILE_FULL_EA_INFORMATION) + TDI_TRANSPORT_ADDRESS_LENGTH + 22);
    auto* attribute = reinterpret_cast<FILE_FULL_EA_INFORMATION*>(attributes.data());
    attribute->EaNameLength = TDI_TRANSPORT_ADDRESS_LENGTH;
    attribute->EaValueLength = 22;
    // Copies the name with its terminating zero, which EaNameLength does not count. The handler
    // therefore builds its string from the length.
    std::memcpy(attribute->EaName, TdiTransportAddress, sizeof TdiTransportAddress);
    FileObject* file = nullptr;
    ASSERT_EQ(openFile("\\Device\\kshimTcp", attributes.data(), static_cast<ULONG>(attributes.size()), &file),
              STATUS_SUCCESS);
    EXPECT_EQ(IoGetRelatedDeviceObject(file), filter.device);
    closeFile(file);
    // 0 is create, 18 cleanup and 2 close. closeFile sends the last two, cleanup first, and each
    // goes through the filter before the transport.
    const std::vector<std::string> expected = {"filter 0 TransportAddress " +
                                                   std::to_string(attributes.size()),
                                               "transport 0",
                                               "filter 18",
                                               "transport 18",
                                               "filter 2",
                                               "transport 2"};
    EXPECT_EQ(seen, expected);
    // Nothing may remain under these pool tags: the requests and their system buffers must be
    // freed once the file is closed.
    EXPECT_EQ(KPool::instance().bytesUnder(IRP_POOL_TAG), 0u);
    EXPECT_EQ(KPool::instance().bytesUnder(poolTag("IoSB")), 0u);
}

TEST(IoManager, AttachingToAnUnknownNameFails) {
    ScriptedDevice filter{succeedAll};
    // Starts as a pointer that is not null, so the check shows that the failed attach clears it.
    Device* lower = reinterpret_cast<Device*>(1);
    EXPECT_EQ(IoAttachDevice(filter.device, "\\Device\\kshimNowhere", &lower), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(lower, nullptr);
}

// The device is exclusive, so an open count left behind by the refused create would block later
// opens. The file object made for the attempt must be gone as well.
TEST(IoManager, FailedCreateLeavesTheDeviceClosed) {
    ScriptedDevice refusing{[](Device*, Irp* irp) { return completeRequest(irp, STATUS_ACCESS_DENIED); },
                            "\\Device\\kshimRefusing", true};
    FileObject* file = nullptr;
    const long objects = KObject::liveObjects();
    EXPECT_EQ(openFile("\\Device\\kshimRefusing", nullptr, 0, &file), STATUS_ACCESS_DENIED);
    EXPECT_EQ(refusing.device->openCount.load(), 0);
    EXPECT_EQ(KObject::liveObjects(), objects);
}

struct ControlCase {
    ULONG method;
    ULONG outputLength;
    // The byte count the driver reports on completion. It may be larger than outputLength, and it
    // decides how much of a buffered answer is copied back.
    ULONG_PTR information;
    std::string expectedOutput;
};

TEST(IoManager, DeviceControlHandsBackWhatTheMethodSays) {
    // In the first case the handler writes all 8 bytes into the system buffer but reports 3, so
    // "OUT" comes back and five dots stay. In the second it writes 2 and reports 7; the copy stops
    // at the caller's 2 bytes, though the status block still says 7.
    const ControlCase cases[] = {
        {METHOD_BUFFERED, 8, 3, "OUT....."},   // only the bytes reported come back
        {METHOD_BUFFERED, 2, 7, "OU......"},   // never more than the caller's buffer
        {METHOD_NEITHER, 8, 8, "OUTPUT!!"},    // the driver wrote the caller's buffer itself
        {METHOD_OUT_DIRECT, 8, 8, "OUTPUT!!"}, // through the descriptor
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.method);
        std::string inputSeen;
        ScriptedDevice device{[&](Device*, Irp* irp) {
            IoStackLocation* location = IoGetCurrentIrpStackLocation(irp);
            const auto& parameters = location->Parameters.DeviceIoControl;
            char* out = nullptr;
            // With this method the request carries the caller's own pointers for input and output,
            // and nothing is copied on the way.
            if (c.method == METHOD_NEITHER) {
                inputSeen.assign(static_cast<const char*>(parameters.Type3InputBuffer),
                                 parameters.InputBufferLength);
                out = static_cast<char*>(irp->UserBuffer);
            } else {
                // The other two methods both bring the input in the system buffer. They differ in
                // the output: buffered reuses that same buffer, so the input has to be read before
                // it is overwritten, while direct output goes through the mapped descriptor.
                inputSeen.assign(static_cast<const char*>(irp->AssociatedIrp.SystemBuffer),
                                 parameters.InputBufferLength);
                out = c.method == METHOD_BUFFERED ? static_cast<char*>(irp->AssociatedIrp.SystemBuffer)
                                                  : static_cast<char*>(irp->MdlAddress->MappedSystemVa);
            }
            // Bounded by the output length, so the case with 2 bytes does not write past its
            // buffer.
            std::memcpy(out, "OUTPUT!!", std::min<ULONG>(parameters.OutputBufferLength, 8));
            return completeRequest(irp, STATUS_SUCCESS, c.information);
        }};
        // Eight dots and a terminating zero. Dots that are still there afterwards mark the bytes
        // that were not handed back.
        char output[9] = "........";
        auto* done = new KEvent();
        IO_STATUS_BLOCK status;
        // The transfer method sits in the lowest two bits of a control code, which are zero in the
        // constant, so the OR selects the method.
        const ULONG code = 0x99186000 | c.method;
        Irp* irp = IoBuildDeviceIoControlRequest(code, device.device, "input", 5, output, c.outputLength,
                                                 false, done, &status);
        ASSERT_NE(irp, nullptr);
        // Waits on the event until the request is complete, so the output, the status block and
        // the pool counts can be checked afterwards. The event is this test's own and is released
        // only after the wait.
        EXPECT_EQ(callDriverAndWait(device.device, irp, done, &status), STATUS_SUCCESS);
        ObDereferenceObject(done);
        EXPECT_EQ(inputSeen, "input");
        EXPECT_EQ(std::string(output, 8), c.expectedOutput);
        EXPECT_EQ(status.Information, c.information);
        // Checked in each round, so a buffer or descriptor left over is reported under the method
        // that caused it.
        EXPECT_EQ(KPool::instance().bytesUnder(poolTag("IoSB")), 0u);
        EXPECT_EQ(KPool::instance().bytesUnder(MDL_POOL_TAG), 0u);
    }
}

// Fails after creating a device and does not delete it, which the loader must answer with a bug
// check.
NTSTATUS entryLeavingADevice(DriverObject* driver, const char*) {
    Device* device = nullptr;
    IoCreateDevice(driver, 0, nullptr, 0, 0, false, &device);
    return STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS entryFailingCleanly(DriverObject*, const char*) {
    return STATUS_INSUFFICIENT_RESOURCES;
}

// Compared with exactly 1 below, so another test that uses entryWithUnload would have to count
// from a starting value.
int unloads = 0;

NTSTATUS entryWithUnload(DriverObject* driver, const char*) {
    Device* device = nullptr;
    IoCreateDevice(driver, 0, "\\Device\\kshimLoaded", 0, 0, true, &device);
    driver->DriverUnload = [](DriverObject* unloading) {
        ++unloads;
        IoDeleteDevice(unloading->DeviceObject);
    };
    return STATUS_SUCCESS;
}

// A failed entry routine is an ordinary error if it left nothing behind: its status comes back and
// the driver pointer stays null. If a device is left, loading ends in a BugCheck.
TEST(IoManager, LoaderHaltsOnDevicesLeftBehind) {
    DriverObject* driver = nullptr;
    EXPECT_EQ(loadDriver(entryFailingCleanly, "\\Driver\\Clean", &driver), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(driver, nullptr);
    EXPECT_THROW(loadDriver(entryLeavingADevice, "\\Driver\\Leaky", &driver), BugCheck);

    ASSERT_EQ(loadDriver(entryWithUnload, "\\Driver\\Loaded", &driver), STATUS_SUCCESS);
    EXPECT_NE(ObjectNamespace::instance().resolve("\\Device\\kshimLoaded"), nullptr);
    void* extension = nullptr;
    // Only its address matters: it is the key under which the extension is stored and found again.
    // The value is not read.
    int clientId;
    EXPECT_EQ(IoAllocateDriverObjectExtension(driver, &clientId, 64, &extension), STATUS_SUCCESS);
    EXPECT_EQ(IoGetDriverObjectExtension(driver, &clientId), extension);
    // One key can hold one extension per driver, so allocating again under the same address
    // collides.
    EXPECT_EQ(IoAllocateDriverObjectExtension(driver, &clientId, 64, &extension),
              STATUS_OBJECT_NAME_COLLISION);
    // No file is open on the device, so the unload routine runs within this call.
    unloadDriver(driver);
    EXPECT_EQ(unloads, 1);
    EXPECT_EQ(ObjectNamespace::instance().resolve("\\Device\\kshimLoaded"), nullptr);
}

// No handler is set for this driver, so the shim must complete the request itself. If it did not,
// the wait on the event would not end.
TEST(IoManager, UnsetMajorFunctionsRefuseTheRequest) {
    DriverObject driver("\\Driver\\Bare");
    Device* device = nullptr;
    ASSERT_EQ(IoCreateDevice(&driver, 0, nullptr, 0, 0, false, &device), STATUS_SUCCESS);
    auto* done = new KEvent();
    IO_STATUS_BLOCK status;
    Irp* irp = IoBuildDeviceIoControlRequest(0x1000, device, nullptr, 0, nullptr, 0, true, done, &status);
    EXPECT_EQ(callDriverAndWait(device, irp, done, &status), STATUS_INVALID_DEVICE_REQUEST);
    // The refusal must reach the status block as well as the return value.
    EXPECT_EQ(status.Status, STATUS_INVALID_DEVICE_REQUEST);
    ObDereferenceObject(done);
    // The driver object lives on the stack, so its device has to go first; the check then shows
    // that the device has left the driver's list.
    IoDeleteDevice(device);
    EXPECT_EQ(driver.DeviceObject, nullptr);
}

} // namespace
} // namespace kshim::test
