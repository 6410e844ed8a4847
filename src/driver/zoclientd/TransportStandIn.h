#pragma once

// The transports the core filters, "\Device\Tcp" and "\Device\RawIp" ("\Device\Udp" is the
// UdpTransport). No program's sockets pass through them here: traffic reaches the daemon only
// through the kernel's own redirection, so a request that does come down is not supported.

#include "driver/kshim/io/Device.h"
#include "driver/kshim/io/DriverObject.h"

#include <memory>

namespace zoclientd {

class TransportStandIn {
public:
    TransportStandIn();
    ~TransportStandIn();
    TransportStandIn(const TransportStandIn&) = delete;
    TransportStandIn& operator=(const TransportStandIn&) = delete;

private:
    std::unique_ptr<kshim::DriverObject> driver;
    kshim::Device* devices[2] = {};
};

} // namespace zoclientd
