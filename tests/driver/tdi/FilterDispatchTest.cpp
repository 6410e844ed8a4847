// test-label: unit
#include "driver/common/ActivateRequest.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/kshim/base/CurrentProcess.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/ObjectNamespace.h"
#include "driver/kshim/object/HandleTableScope.h"
#include "driver/kshim/object/ObjectFunctions.h"
#include "driver/kshim/sync/KEvent.h"
#include "driver/kshim/tdi/TdiRequests.h"
#include "driver/tdi/control/ProcessIoctlRequest.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/handlers/TdiHandlerTable.h"
#include "driver/tdi/handlers/TdiPassThrough.h"
#include "driver/tdi/lists/ObjectList.h"
#include "driver/tdi/pending/PendingIrpObject.h"
#include "driver/tdi/tables/ObjectTable.h"
#include "fixtures/driver/control/InProcessDeviceIo.h"
#include "fixtures/driver/tdi/LoadedDriver.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

namespace zoclient::test {
namespace {

using namespace kshim;
using fixture::IpEndpoint;
using fixture::ipv4;
using fixture::LoadedDriver;

// Sends transport requests through a loaded driver as two processes, the controller and an
// ordinary application, and checks what the filter passes on, records or holds. ControlledDriver
// activates the driver through its device, so requests take the same path as in use. The last test
// activates without opening the device and unloads while requests are held, using recordResume to
// note the state at the moment of each resume.
constexpr HANDLE TUNNEL_PROCESS = 5151;
constexpr HANDLE APPLICATION = 6161;

// A driver whose controller (TUNNEL_PROCESS) activated it through its device.
struct ControlledDriver {
    LoadedDriver loaded;
    // Declared after the driver and so destroyed before it, which closes the device while the
    // driver still exists.
    fixture::InProcessDeviceIo io{TUNNEL_PROCESS};
    int event = eventfd(0, EFD_CLOEXEC);

    // Opens the control device and activates with no exception ranges. The checks are of the
    // EXPECT kind because the ASSERT kind returns from the function, which a constructor does not
    // allow.
    ControlledDriver() {
        EXPECT_EQ(io.open(ZOCLIENT_DEVICE_PATH), 0u);
        std::vector<uint8_t> input(ActivateRequest::MIN_LENGTH);
        ActivateRequest{io.eventHandle(event), 0}.write(input.data(), {}, false);
        std::vector<uint8_t> out;
        EXPECT_EQ(io.control(IOCTL_CMD_ACTIVATE_DRIVER, false, input, 0, out), 0u);
    }
    ~ControlledDriver() { ::close(event); }
};

TEST(FilterDispatch, TheHandlerTableNamesEachTransportRequestOnce) {
    std::set<uint8_t> minors;
    // The table has no count; an entry with minor 0 ends it.
    for (const TdiHandlerEntry* entry = tdi_handler_table; entry->minor != 0; ++entry) {
        // insert() reports false for a minor already seen, so a second entry for the same request
        // fails here.
        EXPECT_TRUE(minors.insert(entry->minor).second) << int(entry->minor);
        EXPECT_NE(entry->handler, nullptr);
        EXPECT_EQ(find_tdi_handler(entry->minor), entry->handler);
    }
    EXPECT_EQ(minors, (std::set<uint8_t>{TDI_ASSOCIATE_ADDRESS, TDI_DISASSOCIATE_ADDRESS, TDI_CONNECT,
                                         TDI_LISTEN, TDI_ACCEPT, TDI_DISCONNECT, TDI_SEND, TDI_RECEIVE,
                                         TDI_SEND_DATAGRAM, TDI_RECEIVE_DATAGRAM, TDI_SET_EVENT_HANDLER,
                                         TDI_QUERY_INFORMATION, TDI_SET_INFORMATION, TDI_ACTION}));
    // This code has no entry, so the lookup gives null. The next test sends the same code through
    // the filter.
    EXPECT_EQ(find_tdi_handler(0x0F), nullptr);
    EXPECT_EQ(find_tdi_handler(TDI_ACCEPT), tdi_pass_through);
}

// Sends a minor code without a handler, as the application and as the controller. The transport
// must see the same codes, file object and process id, so the filter must not fail or alter what
// it does not know.
TEST(FilterDispatch, ACodeOutsideTheTableReachesTheTransportUnchanged) {
    for (const HANDLE process : {APPLICATION, TUNNEL_PROCESS}) {
        SCOPED_TRACE(process);
        ControlledDriver driver;
        fixture::SimAfd& afd = driver.loaded.afd(process);
        // Protocol 17 is UDP.
        FileObject* address = afd.openAddress(17, {ipv4(10, 0, 0, 7), 5000});
        ASSERT_NE(address, nullptr);
        const fixture::AfdRequestPtr request = afd.request(address, IRP_MJ_INTERNAL_DEVICE_CONTROL, 0x0F);
        ASSERT_TRUE(request->done());
        EXPECT_EQ(request->status(), STATUS_SUCCESS);
        const fixture::SeenRequest seen = driver.loaded.transport.requests().back();
        EXPECT_EQ(seen.major, IRP_MJ_INTERNAL_DEVICE_CONTROL);
        EXPECT_EQ(seen.minor, 0x0F);
        EXPECT_EQ(seen.file, address);
        EXPECT_EQ(seen.processId, process);
    }
}

// Takes the controller through a whole TCP connection: address, endpoint, association, connect and
// send. Its requests must complete at once, since a controller whose own connect was held would
// have to answer itself.
TEST(FilterDispatch, TheControllersOwnObjectsAreNeverRecorded) {
    ControlledDriver driver;
    fixture::SimAfd& tunnel = driver.loaded.afd(TUNNEL_PROCESS);
    // A listener at the target lets the connect succeed and keeps the bytes that arrive.
    const std::shared_ptr<fixture::SimListener> peer =
        driver.loaded.transport.listen(6, {ipv4(10, 1, 2, 3), 443});
    FileObject* address = tunnel.openAddress(6, {0, 0});
    FileObject* endpoint = tunnel.openEndpoint(6);
    ASSERT_NE(address, nullptr);
    ASSERT_NE(endpoint, nullptr);
    EXPECT_EQ(tunnel.associate(endpoint, address)->status(), STATUS_SUCCESS);
    const fixture::AfdRequestPtr connect = tunnel.connect(endpoint, {ipv4(10, 1, 2, 3), 443});
    ASSERT_TRUE(connect->done()); // never held for the controller
    EXPECT_EQ(connect->status(), STATUS_SUCCESS);
    const fixture::AfdRequestPtr send = tunnel.send(endpoint, "hello");
    ASSERT_TRUE(send->done());
    EXPECT_EQ(send->information(), 5u);
    ASSERT_EQ(peer->connections.size(), 1u);
    EXPECT_EQ(std::string(peer->connections[0]->bytes.begin(), peer->connections[0]->bytes.end()), "hello");
    // The object table is searched under the global lock. Neither file object may be found,
    // although both are still open.
    acquire_global_lock(driver.loaded.globals());
    EXPECT_EQ(ot_find_fileobj(driver.loaded.globals(), address), nullptr);
    EXPECT_EQ(ot_find_fileobj(driver.loaded.globals(), endpoint), nullptr);
    release_global_lock(driver.loaded.globals());
}

// Records, when the driver resumes a held request, whether its devices were still there.
struct ResumeRecord {
    bool devicesThere = false;
    uint8_t decision = 0;
    int calls = 0;
};
// Global because the resume callback gets only the globals and the holder, with no place for a
// test's own data.
ResumeRecord resumeRecords[2];

// Stands in as the resume routine of a held request. It copies what the test needs and then
// releases the holder, which must come last because the record is read from the holder's object.
void recordResume(DriverGlobals* globals, ObjectHolder* holder) {
    auto* object = static_cast<PendingIrpObject*>(holder->object_);
    // Port 1 goes to the first record and the other port, 2, to the second.
    ResumeRecord& record = resumeRecords[object->remote_port == 1 ? 0 : 1];
    // Needs both the control device's name and the filter on the TCP transport, so removing either
    // one too early shows up.
    record.devicesThere = ObjectNamespace::instance().resolve("\\??\\zoclient") != nullptr &&
                          globals->lower_devices[FILTER_TCP]->AttachedDevice != nullptr;
    record.decision = object->decision;
    ++record.calls;
    releasePendingIrpHolder(globals, holder);
}

// Holds one plain and one redirected request, then unloads. Resuming needs the devices, so both
// requests must be answered while these are still in place.
TEST(FilterDispatch, UnloadWhileControlledReleasesEveryHeldRequestBeforeTheDevicesGo) {
    // Activated without a handle on the control device, which would keep the device (and the
    // driver) in place.
    LoadedDriver loaded;
    HandleTable handles;
    auto* event = new KEvent();
    std::vector<uint8_t> input(ActivateRequest::MIN_LENGTH);
    ActivateRequest{handles.insert(event), 0}.write(input.data(), {}, false);
    // Drops the creator's reference. From here the handle table keeps the event, and the driver
    // takes its own on activation.
    ObDereferenceObject(event);
    {
        // The request is made as the tunnel process and with its handle table, which the driver
        // needs to turn the handle into the event. Both scopes end right after the call.
        ProcessScope process(TUNNEL_PROCESS);
        HandleTableScope table(handles);
        uint32_t length = static_cast<uint32_t>(input.size());
        ASSERT_EQ(process_ioctl_request(loaded.globals(), IOCTL_CMD_ACTIVATE_DRIVER, input.data(), &length, 0,
                                        false),
                  STATUS_SUCCESS);
    }
    DriverGlobals* globals = loaded.globals();
    acquire_global_lock(globals);
    // The two requests differ in port alone, which is how recordResume tells them apart.
    for (const uint16_t port : {1, 2}) {
        const PendingIrpRequest request{
            nullptr,           nullptr, recordResume,      PROTOCOL_TCP, PROTOCOL_DIRECTION_OUTGOING,
            ipv4(10, 1, 2, 3), port,    ipv4(10, 0, 0, 1), 40000,        APPLICATION};
        ObjectHolder* holder = getFreePendingIrpHolder(globals, request);
        if (holder == nullptr) {
            ADD_FAILURE() << "no held request";
            // Goes on with the loop instead of leaving the test, because the global lock is held
            // and must still be released below.
            continue;
        }
        if (port == 2) { // answered with a rewrite, not yet resumed
            static_cast<PendingIrpObject*>(holder->object_)->remote_rewrite_address = ipv4(127, 0, 0, 1);
            static_cast<PendingIrpObject*>(holder->object_)->remote_rewrite_port = 11238;
        }
        add_holder(globals->pending_list, holder);
    }
    release_global_lock(globals);
    EXPECT_EQ(loaded.unload(), 0u);
    for (const ResumeRecord& record : resumeRecords) {
        // Exactly one call: none would mean a request left hanging, two a request completed twice.
        EXPECT_EQ(record.calls, 1);
        EXPECT_TRUE(record.devicesThere);
    }
    // The plain request is let through, and the one with a rewrite address is rejected, since its
    // target was chosen by a controller that is gone.
    EXPECT_EQ(resumeRecords[0].decision, DECISION_ACCEPT);
    EXPECT_EQ(resumeRecords[1].decision, DECISION_REJECT);
}

} // namespace
} // namespace zoclient::test
