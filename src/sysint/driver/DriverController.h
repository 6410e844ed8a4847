#pragma once

#include "base/objects/CountedPtr.h"
#include "base/objects/Reference.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

class AppFilterRegistry;
class Destination;
class Ezo;
class QRTPTunnel;
class QRTPTunnelReversed;
struct FirewallRule;

// The controller of the redirector driver: the rules that send programs' connections to the
// tunnels, and the callbacks the tunnels call (bound with the controller as context). Every
// operation takes the controller's own lock.
class DriverController {
public:
    // {from, to} in host order.
    struct ExceptionRange {
        uint32_t from;
        uint32_t to;
    };
    using FirewallRules = std::list<CountedPtr<FirewallRule>>;

    virtual ~DriverController() = default;

    // Opens the control device once; true when it is open.
    virtual bool openDevice() = 0;
    // The ranges end with 255.255.255.255-255.255.255.255; false on failure.
    virtual bool activateDriver(std::vector<ExceptionRange> exceptions) = 0;
    // Waits up to 10000 ms for the controller thread.
    virtual void deactivateDriver() = 0;
    // Throws Ezo 5030184 when a local Access Point would be mixed with others.
    virtual void addAccessPoint(uint32_t handle, const std::string& host, uint16_t port,
                                const std::string& checksum) = 0;
    virtual void addFirewallPolicy(uint32_t handle, const CountedPtr<AppFilterRegistry>& registry,
                                   const FirewallRules& incoming, const FirewallRules& outgoing) = 0;
    // protocol 6 or 17; address in network order.
    virtual void addResourceRule(uint32_t handle, const Reference<QRTPTunnel>& tunnel, uint8_t protocol,
                                 uint32_t address, uint16_t port,
                                 const CountedPtr<Destination>& destination) = 0;
    virtual void addTunnel(const Reference<QRTPTunnelReversed>& tunnel) = 0;
    virtual void removeTunnel(const Reference<QRTPTunnel>& tunnel) = 0;
    virtual void refreshConnections() = 0;
    virtual void removeConfiguration(uint32_t handle) = 0;
    // Address in network order, port in host order.
    virtual void setDnsProxyAddress(uint32_t address, uint16_t port) = 0;
    virtual void setNetbiosProxyAddress(uint32_t address, uint16_t port) = 0;
    virtual void clearDnsProxyAddress() = 0;
    virtual void clearNetbiosProxyAddress() = 0;

    // The callbacks bound into the tunnels' DriverControllerInterface; context is the controller.
    // Addresses in network order, ports in host order.
    static void onConnectionResponse(void* context, uint32_t localAddress, uint16_t localPort,
                                     uint32_t remoteAddress, uint16_t remotePort, bool accepted);
    static bool addUDPComunicationAddress(void* context, uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2,
                                          uint32_t a3, uint16_t p3);
    static void removeUDPComunicationAddress(void* context, uint32_t address, uint16_t port);
    static bool addLocalToOrgAddress(void* context, uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2,
                                     uint32_t a3, uint16_t p3);
    static void removeLocalToOrgAddress(void* context, uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2,
                                        uint32_t a3, uint16_t p3);
    // 127.0.0.1 means none.
    static void setAcquiredAddress(void* context, uint32_t address);

protected:
    virtual void connectionResponse(uint32_t localAddress, uint16_t localPort, uint32_t remoteAddress,
                                    uint16_t remotePort, bool accepted) = 0;
    virtual bool addIncomingUdpAddress(uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2, uint32_t a3,
                                       uint16_t p3) = 0;
    virtual void removeIncomingUdpAddress(uint32_t address, uint16_t port) = 0;
    virtual bool addLocalToOrg(uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2, uint32_t a3,
                               uint16_t p3) = 0;
    virtual void removeLocalToOrg(uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2, uint32_t a3,
                                  uint16_t p3) = 0;
    virtual void storeAcquiredAddress(uint32_t address) = 0;
};

// Told, on the controller's own thread and outside its lock, that the controller gave the driver
// up: it redirects nothing any more, and why.
using DriverLostTarget = std::function<void(const Ezo& why)>;
// Makes the controller (and starts its connection worker), which tells lost when it gives the
// driver up; null when it cannot be made.
using DriverControllerFactory = std::function<std::unique_ptr<DriverController>(DriverLostTarget lost)>;
