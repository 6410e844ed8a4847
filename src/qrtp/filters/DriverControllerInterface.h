/*
 * Declares a relay between a tunnel and the driver controller, built from plain function pointers
 * and opaque contexts instead of a dependency on the controller's type. Bindings fall into four
 * independent sets, and a request whose callback is unbound is dropped, not kept for a later bind.
 * An owner should therefore bind before the tunnel starts sending requests.
 */
#pragma once

#include "base/threads/SimpleMutex.h"

#include <cstdint>

// The driver controller's callbacks a tunnel carries. The owner binds them; an unbound callback
// makes the call do nothing (false where a result exists). Addresses in network byte order,
// ports in host order.
class DriverControllerInterface {
public:
    using AddIncomingUdp = bool (*)(void* context, uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2,
                                    uint32_t a3, uint16_t p3);
    using RemoveIncomingUdp = void (*)(void* context, uint32_t address, uint16_t port);
    using AddLocalToOrg = bool (*)(void* context, uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2,
                                   uint32_t a3, uint16_t p3);
    using RemoveLocalToOrg = void (*)(void* context, uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2,
                                      uint32_t a3, uint16_t p3);
    using ConnectionResponse = void (*)(void* context, uint32_t localAddress, uint16_t localPort,
                                        uint32_t remoteAddress, uint16_t remotePort, bool accepted);
    using AcquiredAddress = void (*)(void* context, uint32_t address);

    // Virtual, so that a derived object can be deleted through a pointer to this class.
    virtual ~DriverControllerInterface() = default;

    // A null context leaves the binding unchanged.
    void bindUdpRedirect(void* context, AddIncomingUdp add, RemoveIncomingUdp remove);
    void bindTcpRedirect(void* context, AddLocalToOrg add, RemoveLocalToOrg remove);
    void bindConnectionResponse(void* context, ConnectionResponse response);
    void bindAcquiredAddress(void* context, AcquiredAddress acquired);

    // False means either that no callback is bound or that the callback itself returned false; the
    // caller cannot tell the two apart.
    bool addIncomingUdpAddress(uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2, uint32_t a3, uint16_t p3);
    void removeIncomingUdpAddress(uint32_t address, uint16_t port);
    bool addLocalToOrgAddress(uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2, uint32_t a3, uint16_t p3);
    void removeLocalToOrgAddress(uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2, uint32_t a3,
                                 uint16_t p3);
    void sendConnectionResponse(uint32_t localAddress, uint16_t localPort, uint32_t remoteAddress,
                                uint16_t remotePort, bool accepted);
    void setAcquiredAddress(uint32_t address);

private:
    // Guards the contexts and function pointers below, and is held during the callbacks too.
    SimpleMutex lock;
    // The contexts are not owned and not freed here, so each must outlive its binding. A bind
    // cannot set one back to null; to stop the calls, bind null functions with a non-null context.
    void* udpContext = nullptr;
    void* tcpContext = nullptr;
    void* responseContext = nullptr;
    void* addressContext = nullptr;
    AddIncomingUdp addIncomingUdp = nullptr;
    RemoveIncomingUdp removeIncomingUdp = nullptr;
    AddLocalToOrg addLocalToOrg = nullptr;
    RemoveLocalToOrg removeLocalToOrg = nullptr;
    ConnectionResponse connectionResponse = nullptr;
    AcquiredAddress acquiredAddress = nullptr;
};
