#pragma once

// The transports the core filters, "\Device\Tcp", "\Device\Udp" and "\Device\RawIp", made of the
// daemon's relays: the objects the daemon's socket layer opens through the core (address objects
// with the application's own end-point, endpoints with their context, their association and event
// handlers) are kept here; connects, sends and datagrams go to the relay that serves the protocol.
// Created before the core loads (it attaches to these devices) and deleted after it unloaded.

#include "driver/kshim/io/Device.h"
#include "driver/kshim/io/DriverObject.h"
#include "driver/kshim/io/Irp.h"
#include "driver/kshim/tdi/TdiEvents.h"
#include "driver/kshim/tdi/TransportDeviceSet.h"
#include "driver/zoclientd/transport/TransportRequests.h"

#include <map>
#include <memory>
#include <mutex>

namespace zoclientd {

class LowerTransport {
public:
    LowerTransport();
    ~LowerTransport();
    LowerTransport(const LowerTransport&) = delete;
    LowerTransport& operator=(const LowerTransport&) = delete;

    // Protocol 6 or 17; requests of a protocol nobody serves are not supported.
    void serve(uint8_t protocol, TransportRequests* requests);

    // The handler the transport calls for an event on the address object, with its context: the
    // core's wrapper where it wrapped that type. None when nothing is registered.
    void* eventHandler(kshim::FileObject* address, kshim::LONG type, void** context);
    // Bytes that arrived on the endpoint's connection, indicated to the receive handler of its
    // address object (through the core's receive path): the handler's status, or
    // STATUS_DATA_NOT_ACCEPTED when none is registered. The bytes themselves stay with the relay.
    kshim::NTSTATUS indicateReceive(kshim::FileObject* endpoint, kshim::ULONG length);
    // What the endpoint's create named its connection by.
    kshim::CONNECTION_CONTEXT contextOf(kshim::FileObject* endpoint);
    size_t objectCount();

private:
    struct Object;
    kshim::NTSTATUS dispatch(kshim::Device* device, kshim::Irp* irp);
    kshim::NTSTATUS create(uint8_t protocol, kshim::Irp* irp, kshim::IoStackLocation* stack);
    void cleanup(kshim::FileObject* file);
    kshim::NTSTATUS request(uint8_t protocol, kshim::Irp* irp, kshim::IoStackLocation* stack);
    kshim::NTSTATUS objectRequest(kshim::Irp* irp, kshim::IoStackLocation* stack);
    bool holds(kshim::FileObject* file);
    TransportRequests* servedFor(uint8_t protocol);

    kshim::TransportDeviceSet devices;
    TransportRequests* tcp = nullptr;
    TransportRequests* udp = nullptr;
    std::mutex mutex;
    std::map<kshim::FileObject*, std::unique_ptr<Object>> objects;
};

} // namespace zoclientd
