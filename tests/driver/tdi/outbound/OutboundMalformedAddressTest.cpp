// test-label: unit
#include "../support/TunnelController.h"
#include "driver/kshim/base/CurrentProcess.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/DeviceFunctions.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/tdi/TdiRequests.h"
#include "fixtures/driver/IpEndpoint.h"

#include <gtest/gtest.h>

namespace zoclient::test {
namespace {

using namespace kshim;
// A request with a remote address made by hand, as a faulty or hostile caller could.
struct HandMadeRequest {
    // The request points straight into this buffer, so the object must live until the request
    // completes.
    std::vector<uint8_t> record;
    // Kept apart from the record because the driver is told this length and not the vector's size.
    LONG recordLength = 0;
    TDI_CONNECTION_INFORMATION information{};
    bool done = false;
    NTSTATUS status = STATUS_PENDING;

    // Notes the result, then frees the request. The status has to be read before the free, and
    // STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from touching the freed request any
    // further.
    static NTSTATUS completed(Device*, Irp* irp, void* context) {
        auto* request = static_cast<HandMadeRequest*>(context);
        request->done = true;
        request->status = irp->IoStatus.Status;
        IoFreeIrp(irp);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    void send(FileObject* file, UCHAR minor) {
        // The request must appear to come from the application's process while it passes down the
        // stack.
        ProcessScope process(APPLICATION_PID);
        Device* top = IoGetRelatedDeviceObject(file);
        // One stack location is needed for each device from the top one down.
        Irp* irp = IoAllocateIrp(top->StackSize, false);
        IoStackLocation* next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->MinorFunction = minor;
        next->FileObject = file;
        // An empty record is passed as a null address.
        information.RemoteAddress = record.empty() ? nullptr : record.data();
        information.RemoteAddressLength = recordLength;
        if (minor == TDI_CONNECT) {
            tdiParameters<TDI_REQUEST_KERNEL_CONNECT>(next)->RequestConnectionInformation = &information;
        } else {
            auto* datagram = tdiParameters<TDI_REQUEST_KERNEL_SENDDG>(next);
            // No data goes with the datagram; only its address matters here.
            datagram->SendLength = 0;
            datagram->SendDatagramInformation = &information;
        }
        // The three flags ask for the routine on success, error and cancellation, so the request
        // is freed whichever way it ends.
        IoSetCompletionRoutine(irp, completed, this, true, true, true);
        IoCallDriver(top, irp);
    }
};

// 22 bytes of an IP transport address for 10.1.2.3:443, with one byte changed.
std::vector<uint8_t> ipRecordWith(size_t offset, uint8_t value) {
    std::array<uint8_t, fixture::IP_TRANSPORT_ADDRESS_LENGTH> record =
        IpEndpoint{ipv4(10, 1, 2, 3), 443}.transportAddress();
    record[offset] = value;
    return {record.begin(), record.end()};
}

// The count must not exceed the size of the record.
std::vector<uint8_t> firstBytes(const std::vector<uint8_t>& record, size_t count) {
    return {record.begin(), record.begin() + static_cast<std::ptrdiff_t>(count)};
}

// A remote address the filter cannot read is not held or refused: the request goes on to the
// transport with its record unchanged.
TEST(OutboundMalformedAddress, AConnectOrDatagramWhoseRemoteIsNoIpv4AddressPassesUntouched) {
    struct Case {
        const char* what;
        std::vector<uint8_t> record;
        LONG length;
    };
    // Offset 6 is the type, 4 the entry length and 0 the count. Writing 1 to the count changes
    // nothing, so the 10-byte case is a good record cut short.
    const Case cases[] = {
        {"address type 17", ipRecordWith(6, 17), 22},
        {"address length 13", ipRecordWith(4, 13), 22},
        {"no entry", ipRecordWith(0, 0), 22},
        {"record of 10 bytes", firstBytes(ipRecordWith(0, 1), 10), 10},
        {"no record", {}, 0},
    };
    for (const UCHAR minor : {TDI_CONNECT, TDI_SEND_DATAGRAM}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (minor == TDI_CONNECT ? " connect" : " datagram"));
            TunnelController tunnel;
            FileObject* file = minor == TDI_CONNECT ? tunnel.tcpSocket({ipv4(192, 168, 1, 5), 50000}).endpoint
                                                    : tunnel.udpAddress({ipv4(192, 168, 1, 5), 53000});
            HandMadeRequest request;
            request.record = c.record;
            request.recordLength = c.length;
            request.send(file, minor);
            EXPECT_TRUE(request.done);
            EXPECT_FALSE(tunnel.nextHeld());
            // The newest request the transport saw must be this one, with the same function and
            // file object.
            const fixture::SeenRequest seen = tunnel.loaded.transport.requests().back();
            EXPECT_EQ(seen.minor, minor);
            EXPECT_EQ(seen.file, file);
            EXPECT_EQ(request.record, c.record); // untouched
        }
    }
}

} // namespace
} // namespace zoclient::test
