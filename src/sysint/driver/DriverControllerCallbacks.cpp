/*
 * Turns the tunnels' plain function callbacks into virtual calls on the controller that was bound
 * as their context. Each function hands its arguments on unchanged, without converting byte order
 * or taking a lock; both are left to the overriding method.
 */
#include "sysint/driver/DriverController.h"

void DriverController::onConnectionResponse(void* context, uint32_t localAddress, uint16_t localPort,
                                            uint32_t remoteAddress, uint16_t remotePort, bool accepted) {
    // The cast from void* is unchecked, so the bound pointer must have been a DriverController*
    // when it became void*. A derived pointer stored directly could point elsewhere if that class
    // had several bases. The controller must also outlive the binding.
    static_cast<DriverController*>(context)->connectionResponse(localAddress, localPort, remoteAddress,
                                                                remotePort, accepted);
}

bool DriverController::addUDPComunicationAddress(void* context, uint32_t a1, uint16_t p1, uint32_t a2,
                                                 uint16_t p2, uint32_t a3, uint16_t p3) {
    return static_cast<DriverController*>(context)->addIncomingUdpAddress(a1, p1, a2, p2, a3, p3);
}

void DriverController::removeUDPComunicationAddress(void* context, uint32_t address, uint16_t port) {
    static_cast<DriverController*>(context)->removeIncomingUdpAddress(address, port);
}

bool DriverController::addLocalToOrgAddress(void* context, uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2,
                                            uint32_t a3, uint16_t p3) {
    return static_cast<DriverController*>(context)->addLocalToOrg(a1, p1, a2, p2, a3, p3);
}

void DriverController::removeLocalToOrgAddress(void* context, uint32_t a1, uint16_t p1, uint32_t a2,
                                               uint16_t p2, uint32_t a3, uint16_t p3) {
    static_cast<DriverController*>(context)->removeLocalToOrg(a1, p1, a2, p2, a3, p3);
}

void DriverController::setAcquiredAddress(void* context, uint32_t address) {
    static_cast<DriverController*>(context)->storeAcquiredAddress(address);
}
