#pragma once

// A driver's state with a controller and its TCP and UDP filters over one scripted transport,
// which records the event handlers registered with it and indicates inbound traffic through them.
// The filters dispatch the inbound requests as the driver's handler table does.

#include "LoadedGlobals.h"
#include "TestController.h"
#include "TestProcesses.h"
#include "driver/common/IPRangeRule.h"
#include "driver/common/PolicyInfo.h"
#include "driver/kshim/io/FileObject.h"
#include "driver/kshim/io/Irp.h"
#include "driver/kshim/tdi/TdiConnectionInformation.h"
#include "driver/tdi/tables/ObjectTableEntry.h"

#include "../../kshim/support/ScriptedDevice.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zoclient::test {

// An IPv4 TRANSPORT_ADDRESS as the transport lays it out (22 bytes).
std::vector<uint8_t> ipAddressBytes(uint32_t address, uint16_t port);
// The end-point such bytes carry, read independently of the driver.
EndpointPair endpointOf(const void* transportAddress);

class InboundDriver {
public:
    struct Registration {
        void* handler;
        void* context;
    };

    InboundDriver();
    // Unloads, unless the test did.
    ~InboundDriver();
    InboundDriver(const InboundDriver&) = delete;
    InboundDriver& operator=(const InboundDriver&) = delete;

    kshim::Device* filter(uint8_t protocol) const;
    // An application's address object (its local end-point bound) or endpoint (associated with
    // the address object, with its context), as create and associate record them.
    kshim::FileObject* addressObject(uint8_t protocol, EndpointPair local,
                                     kshim::HANDLE pid = APPLICATION_PID);
    kshim::FileObject* endpoint(kshim::FileObject* address, kshim::CONNECTION_CONTEXT context);
    ObjectTableEntry* entry(kshim::FileObject* file);

    // A request of the application through the filter; completed or pending, freed with the driver.
    kshim::Irp* setEventHandler(kshim::FileObject* address, kshim::LONG type, void* handler, void* context);
    kshim::Irp* receive(kshim::FileObject* endpoint);
    // Posted on an address object; the transport completes it with `source` as the sender.
    kshim::Irp* receiveDatagram(kshim::FileObject* address);

    // As driver_unload does: held requests released, then ot_free and the tables freed while the
    // transport still answers.
    void unload();

    // The controller takes the newest held request and answers it.
    PolicyInfo handOut();
    kshim::NTSTATUS answer(uint32_t requestId, uint32_t decision, std::vector<IPRangeRule> rules = {},
                           uint32_t localRewrite = 0, uint16_t localRewritePort = 0);

    // What the transport registered; its handler called with its context.
    Registration registered(kshim::FileObject* address, kshim::LONG type) const;
    kshim::NTSTATUS inboundConnect(kshim::FileObject* address, std::vector<uint8_t> remote,
                                   kshim::CONNECTION_CONTEXT* context = nullptr,
                                   kshim::Irp** acceptIrp = nullptr);
    kshim::NTSTATUS inboundSegment(kshim::FileObject* address, kshim::LONG type,
                                   kshim::CONNECTION_CONTEXT context, kshim::ULONG* bytesTaken = nullptr);
    kshim::NTSTATUS inboundDatagram(kshim::FileObject* address, kshim::LONG type, std::vector<uint8_t> source,
                                    kshim::ULONG* bytesTaken = nullptr);

    LoadedGlobals loaded;
    Controller controller{loaded};
    // Guarded by registrationsMutex: tests indicate traffic from several threads.
    std::map<std::pair<kshim::FileObject*, kshim::LONG>, Registration> registrations;
    std::vector<uint8_t> source = ipAddressBytes(0x0A000063, 53); // of posted receive datagrams
    int transportCalls = 0;

private:
    struct PostedDatagram {
        kshim::TDI_CONNECTION_INFORMATION returned{};
        std::vector<uint8_t> address = std::vector<uint8_t>(22);
    };

    kshim::NTSTATUS transportDispatch(kshim::Irp* irp);
    kshim::Irp* send(kshim::FileObject* file, uint8_t minor);

    kshim::test::ScriptedDevice transport;
    kshim::test::ScriptedDevice tcpFilter;
    kshim::test::ScriptedDevice udpFilter;
    std::vector<kshim::FileObject*> files;
    std::vector<kshim::Irp*> irps;
    std::vector<std::unique_ptr<PostedDatagram>> posted;
    bool unloaded = false;
    mutable std::mutex registrationsMutex;
};

} // namespace zoclient::test
