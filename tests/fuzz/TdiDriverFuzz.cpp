// The TDI driver, loaded afresh for each input over the simulated transport, fed a sequence of
// control requests (any code, length, word size and bytes), applications' transport requests from
// the socket layer of two processes and of the controller, the controller's answers, inbound
// connects, segments and datagrams, held transport requests, time and failing allocations. Whatever
// the sequence, no request is lost or completed twice, and the unload leaves nothing under the
// driver's tag.
#include "DriverFuzzSteps.h"
#include "FuzzSupport.h"

#include "driver/common/ExceptionRange.h"
#include "driver/common/IPRangeRule.h"
#include "driver/kshim/base/CurrentProcess.h"
#include "driver/kshim/base/DebugLog.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/kshim/tdi/TdiEvents.h"
#include "driver/kshim/tdi/TdiRequests.h"
#include "fixtures/driver/control/SimController.h"
#include "fixtures/driver/tdi/LoadedDriver.h"

#include <algorithm>
#include <vector>

namespace {

using zoclient::fixture::IpEndpoint;
using zoclient::fixture::ipv4;
using zoclient::fixture::SimAfd;

// SimController is built with this process id and the same id is listed below, so the controller's
// own sockets also send transport requests through the driver.
constexpr kshim::HANDLE controllerProcess = 4000;
constexpr kshim::HANDLE applicationProcesses[] = {1111, 2222, controllerProcess};

// A few addresses, so that sequences meet each other's objects, listeners and mappings.
IpEndpoint pickEndpoint(FuzzedDataProvider& input) {
    static const uint32_t addresses[] = {0, ipv4(127, 0, 0, 1), ipv4(10, 0, 0, 5), ipv4(10, 1, 2, 3),
                                         ipv4(192, 168, 7, 20)};
    static const uint16_t ports[] = {0, 53, 443, 8080, 11238};
    return {input.PickValueInArray(addresses), input.PickValueInArray(ports)};
}

// 6 is TCP, 17 is UDP, and 0 is neither, so files are also opened and datagrams delivered for a
// protocol that has no listener.
uint8_t pickProtocol(FuzzedDataProvider& input) {
    static const uint8_t protocols[] = {6, 17, 0};
    return input.PickValueInArray(protocols);
}

// The files one process has open, by kind.
struct ProcessFiles {
    // Borrowed from the LoadedDriver, so a ProcessFiles must not be used after that object is
    // gone.
    SimAfd* afd;
    // Each list holds the files opened and not yet closed. A close must take its entry out, or a
    // later step would pick a dead file object.
    std::vector<kshim::FileObject*> addresses;
    std::vector<kshim::FileObject*> endpoints;
};

// Gives null for an empty list and uses no input. Without that test, size() - 1 would wrap around
// to the largest size_t. Callers skip their request on null.
kshim::FileObject* pick(FuzzedDataProvider& input, const std::vector<kshim::FileObject*>& files) {
    if (files.empty())
        return nullptr;
    return files[input.ConsumeIntegralInRange<size_t>(0, files.size() - 1)];
}

// Asks for 0 to 64 bytes, but gives fewer when the input runs out, so callers can't count on a
// length.
std::vector<uint8_t> someBytes(FuzzedDataProvider& input) {
    return input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 64));
}

// Answers the next held request with a changed copy of its own record, so the fields not
// overwritten here go back as they came. With nothing held it returns before using any input.
void answer(FuzzedDataProvider& input, zoclient::fixture::SimController& controller) {
    std::optional<PolicyInfo> held = controller.nextRequest();
    if (!held)
        return;
    PolicyInfo record = *held;
    record.decision = input.ConsumeIntegralInRange<uint32_t>(0, 3);
    // The two rewrites are chosen separately, so an answer can carry both, one or neither. The
    // remote one points at the listeners of the entry function.
    if (input.ConsumeBool()) {
        record.remoteRewriteAddress = ipv4(127, 0, 0, 1);
        record.remoteRewritePort = 11238;
    }
    if (input.ConsumeBool()) {
        record.localRewriteAddress = ipv4(10, 200, 0, 2);
        record.localRewritePort = input.ConsumeIntegral<uint16_t>();
    }
    std::vector<IPRangeRule> rules(input.ConsumeIntegralInRange<size_t>(0, 3));
    for (IPRangeRule& rule : rules) {
        const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(IPRangeRule::SIZE);
        // ConsumeBytes may return fewer bytes than asked, while read takes a full record. With 5
        // bytes of input left, those 5 are copied and the rest of the rule stays zero.
        uint8_t full[IPRangeRule::SIZE] = {};
        std::copy(bytes.begin(), bytes.end(), full);
        rule = IPRangeRule::read(full);
    }
    controller.answer(record, rules);
}

// Makes one request as the given process. Cases 0 and 1 fill the file lists, the others draw from
// them, and a request whose file can't be picked is skipped. The draw runs to 12 while the cases
// stop at 11, so 12 is the close in the default branch.
void transportRequest(FuzzedDataProvider& input, ProcessFiles& files) {
    SimAfd& afd = *files.afd;
    switch (input.ConsumeIntegralInRange<int>(0, 12)) {
    case 0:
        // Only a file that was really opened is listed; a null result would otherwise be picked
        // later as if it were a file.
        if (kshim::FileObject* file = afd.openAddress(pickProtocol(input), pickEndpoint(input)))
            files.addresses.push_back(file);
        break;
    case 1:
        if (kshim::FileObject* file = afd.openEndpoint(pickProtocol(input)))
            files.endpoints.push_back(file);
        break;
    case 2:
        if (kshim::FileObject* endpoint = pick(input, files.endpoints))
            if (kshim::FileObject* address = pick(input, files.addresses))
                afd.associate(endpoint, address);
        break;
    case 3:
        if (kshim::FileObject* endpoint = pick(input, files.endpoints))
            afd.disassociate(endpoint);
        break;
    case 4:
        if (kshim::FileObject* endpoint = pick(input, files.endpoints))
            afd.connect(endpoint, pickEndpoint(input));
        break;
    case 5:
        if (kshim::FileObject* endpoint = pick(input, files.endpoints))
            afd.send(endpoint, {someBytes(input), someBytes(input)});
        break;
    case 6:
        if (kshim::FileObject* address = pick(input, files.addresses)) {
            std::vector<uint8_t> bytes = someBytes(input);
            // About one datagram in sixteen is stretched with zeros to 65535 bytes, the largest
            // length 16 bits can hold, or to 65536, the first that no longer fits.
            if (input.ConsumeIntegralInRange<int>(0, 15) == 0)
                bytes.resize(input.ConsumeBool() ? 65535 : 65536);
            afd.sendDatagram(address, pickEndpoint(input), std::move(bytes));
        }
        break;
    case 7:
        // At most 32 bytes are asked for, while inboundEvent delivers up to 64, so a segment can
        // be larger than the receive waiting for it.
        if (kshim::FileObject* endpoint = pick(input, files.endpoints))
            afd.receive(endpoint, input.ConsumeIntegralInRange<kshim::ULONG>(0, 32));
        break;
    case 8:
        if (kshim::FileObject* address = pick(input, files.addresses))
            afd.receiveDatagram(address, input.ConsumeIntegralInRange<kshim::ULONG>(0, 32));
        break;
    case 9:
        // TDI numbers its events from 0, so -1 is no real event type.
        if (kshim::FileObject* address = pick(input, files.addresses))
            afd.setEventHandler(address, input.ConsumeIntegralInRange<kshim::LONG>(-1, 11),
                                input.ConsumeBool());
        break;
    case 10: {
        std::vector<kshim::FileObject*>& kind = input.ConsumeBool() ? files.addresses : files.endpoints;
        if (kshim::FileObject* file = pick(input, kind))
            afd.queryInformation(file, input.ConsumeIntegralInRange<kshim::LONG>(2, 5),
                                 input.ConsumeIntegralInRange<kshim::ULONG>(0, 40));
        break;
    }
    case 11: {
        static const kshim::UCHAR majors[] = {kshim::IRP_MJ_INTERNAL_DEVICE_CONTROL,
                                              kshim::IRP_MJ_DEVICE_CONTROL, kshim::IRP_MJ_CLEANUP, 0x03};
        std::vector<kshim::FileObject*>& kind = input.ConsumeBool() ? files.addresses : files.endpoints;
        // A cleanup sent here does not take the file out of its list, so later steps can still
        // make requests on it.
        if (kshim::FileObject* file = pick(input, kind))
            afd.request(file, input.PickValueInArray(majors), input.ConsumeIntegral<uint8_t>());
        break;
    }
    default: {
        // This must be a reference: the erase below has to change the process's own list. The find
        // always succeeds, since the file was just picked from that same list.
        std::vector<kshim::FileObject*>& kind = input.ConsumeBool() ? files.addresses : files.endpoints;
        if (kshim::FileObject* file = pick(input, kind)) {
            afd.close(file);
            kind.erase(std::find(kind.begin(), kind.end(), file));
        }
        break;
    }
    }
}

// Plays the network's side: a connect, a segment for an open endpoint, or a datagram. The
// endpoints are picked freely, so a connect or datagram need not match any address the process has
// opened.
void inboundEvent(FuzzedDataProvider& input, zoclient::fixture::LoadedDriver& loaded, ProcessFiles& files) {
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
        // The connect arrives whether or not an endpoint was prepared to accept it.
        if (input.ConsumeBool())
            if (kshim::FileObject* address = pick(input, files.addresses))
                if (kshim::FileObject* endpoint = pick(input, files.endpoints))
                    files.afd->acceptNext(address, endpoint);
        loaded.transport.inboundConnect(pickEndpoint(input), pickEndpoint(input));
        break;
    case 1: {
        static const int types[] = {kshim::TDI_EVENT_RECEIVE, kshim::TDI_EVENT_RECEIVE_EXPEDITED,
                                    kshim::TDI_EVENT_CHAINED_RECEIVE,
                                    kshim::TDI_EVENT_CHAINED_RECEIVE_EXPEDITED};
        if (kshim::FileObject* endpoint = pick(input, files.endpoints))
            loaded.transport.inboundSegment(endpoint, someBytes(input), input.PickValueInArray(types));
        break;
    }
    default: {
        const int type = input.ConsumeBool() ? kshim::TDI_EVENT_RECEIVE_DATAGRAM
                                             : kshim::TDI_EVENT_CHAINED_RECEIVE_DATAGRAM;
        loaded.transport.inboundDatagram(pickProtocol(input), pickEndpoint(input), pickEndpoint(input),
                                         someBytes(input), type);
        break;
    }
    }
}

} // namespace

// Runs one sequence from load to unload. The nested scopes set the order at the end: the
// controller goes first, then the driver unloads, and only then are the applications' requests
// checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    // The log is shared by the whole process, and libFuzzer runs many inputs in one process, so
    // lines from the input before must go.
    kshim::DebugLog::clear();
    // Loading and unloading run in the system's process, as they do in the kernel.
    kshim::ProcessScope system(4);
    // Declared outside the driver's scope so that the requests can still be looked at once the
    // driver is gone.
    std::vector<zoclient::fixture::AfdRequestPtr> made;
    {
        zoclient::fixture::LoadedDriver loaded;
        FUZZ_CHECK(loaded.loaded());
        // TCP and UDP listeners at the address answer() redirects to, so that redirected traffic
        // has somewhere to arrive.
        loaded.transport.listen(6, {ipv4(127, 0, 0, 1), 11238});
        loaded.transport.listen(17, {ipv4(127, 0, 0, 1), 11238});
        std::vector<ProcessFiles> processes;
        for (const kshim::HANDLE process : applicationProcesses)
            processes.push_back({&loaded.afd(process), {}, {}});
        {
            zoclient::fixture::SimController controller(controllerProcess);
            // The cap bounds the time of one input. The second condition matters because a used-up
            // provider returns the lowest value of each range: the steps left would all be control
            // requests.
            for (int step = 0; step < 200 && input.remaining_bytes() > 0; ++step) {
                ProcessFiles& files =
                    processes[input.ConsumeIntegralInRange<size_t>(0, processes.size() - 1)];
                // Values 8, 9 and 10 have no case of their own, so 3 of the 11 values lead to a
                // transport request.
                switch (input.ConsumeIntegralInRange<int>(0, 10)) {
                case 0:
                    controlRequest(input, controller);
                    break;
                case 1:
                    controller.activate({{ipv4(10, 0, 0, 0), ipv4(10, 0, 0, 255)}}, input.ConsumeBool());
                    break;
                case 2:
                    answer(input, controller);
                    break;
                case 3:
                    inboundEvent(input, loaded, files);
                    break;
                case 4:
                    loaded.advanceSeconds(input.ConsumeIntegralInRange<int>(0, 40));
                    break;
                case 5:
                    // Either sets requests to be held in the transport or completes those held,
                    // with success or as cancelled. The two are separate steps, so other events
                    // can come between them.
                    if (input.ConsumeBool())
                        loaded.transport.holdMinor(input.ConsumeIntegralInRange<uint8_t>(1, 15),
                                                   input.ConsumeBool());
                    else
                        loaded.transport.completeHeld(input.ConsumeBool() ? 0 : STATUS_CANCELLED);
                    break;
                case 7:
                    // One of the next allocations fails, wherever it falls.
                    kshim::KPool::instance().failAllocation(input.ConsumeIntegralInRange<uint64_t>(1, 40));
                    break;
                case 6:
                    // Opens or closes the controller in mid-sequence, so the steps after it may
                    // run with no controller open.
                    if (controller.io.isOpen())
                        controller.io.close();
                    else
                        controller.open();
                    break;
                default:
                    transportRequest(input, files);
                    break;
                }
            }
        }
        // An armed failure may not have struck yet: with 40 drawn and 12 allocations made since,
        // it is still waiting. The pool is shared, so it would otherwise hit the unload or the
        // next input.
        kshim::KPool::instance().failAllocation(0);
        // Collected before the unload, while the SimAfd objects still exist. Requests still
        // pending now are included, so the check at the end also covers those that the unload has
        // to complete.
        for (const ProcessFiles& files : processes)
            for (const zoclient::fixture::AfdRequestPtr& request : files.afd->requests())
                made.push_back(request);
        FUZZ_CHECK(loaded.unload() == 0);
    }
    // Every request the applications made was completed, once (a second completion halts).
    for (const zoclient::fixture::AfdRequestPtr& request : made)
        FUZZ_CHECK(request->done());
    return 0;
}
