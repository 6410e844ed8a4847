/*
 * Forwards tunnel requests to callbacks that the owner has bound, passing back the context given
 * with them. Binding and calling take the same lock, so a call sees a context and the functions
 * bound with it as one set. The lock stays held while a callback runs, so callbacks should be
 * short, and a bind from another thread waits until the running one returns.
 */
#include "qrtp/filters/DriverControllerInterface.h"

#include "base/threads/ScopedLock.h"

void DriverControllerInterface::bindUdpRedirect(void* context, AddIncomingUdp add, RemoveIncomingUdp remove) {
    // The early return drops the functions along with the null context, so a stored function has a
    // non-null context beside it.
    if (context == nullptr)
        return;
    ScopedLock guard(&lock);
    // Both UDP functions share this context and are replaced together; passing a null function
    // with a valid context unbinds that function.
    udpContext = context;
    addIncomingUdp = add;
    removeIncomingUdp = remove;
}

void DriverControllerInterface::bindTcpRedirect(void* context, AddLocalToOrg add, RemoveLocalToOrg remove) {
    if (context == nullptr)
        return;
    ScopedLock guard(&lock);
    tcpContext = context;
    addLocalToOrg = add;
    removeLocalToOrg = remove;
}

void DriverControllerInterface::bindConnectionResponse(void* context, ConnectionResponse response) {
    if (context == nullptr)
        return;
    ScopedLock guard(&lock);
    responseContext = context;
    connectionResponse = response;
}

void DriverControllerInterface::bindAcquiredAddress(void* context, AcquiredAddress acquired) {
    if (context == nullptr)
        return;
    ScopedLock guard(&lock);
    addressContext = context;
    acquiredAddress = acquired;
}

bool DriverControllerInterface::addIncomingUdpAddress(uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2,
                                                      uint32_t a3, uint16_t p3) {
    ScopedLock guard(&lock);
    // The null test comes first, so an unbound callback gives false without a call; otherwise the
    // callback's own result is returned.
    return addIncomingUdp != nullptr && addIncomingUdp(udpContext, a1, p1, a2, p2, a3, p3);
}

void DriverControllerInterface::removeIncomingUdpAddress(uint32_t address, uint16_t port) {
    ScopedLock guard(&lock);
    if (removeIncomingUdp != nullptr)
        removeIncomingUdp(udpContext, address, port);
}

bool DriverControllerInterface::addLocalToOrgAddress(uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2,
                                                     uint32_t a3, uint16_t p3) {
    ScopedLock guard(&lock);
    return addLocalToOrg != nullptr && addLocalToOrg(tcpContext, a1, p1, a2, p2, a3, p3);
}

void DriverControllerInterface::removeLocalToOrgAddress(uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2,
                                                        uint32_t a3, uint16_t p3) {
    ScopedLock guard(&lock);
    if (removeLocalToOrg != nullptr)
        removeLocalToOrg(tcpContext, a1, p1, a2, p2, a3, p3);
}

void DriverControllerInterface::sendConnectionResponse(uint32_t localAddress, uint16_t localPort,
                                                       uint32_t remoteAddress, uint16_t remotePort,
                                                       bool accepted) {
    ScopedLock guard(&lock);
    // Testing the function alone is enough, because the bind method stores it only together with a
    // non-null context.
    if (connectionResponse != nullptr)
        connectionResponse(responseContext, localAddress, localPort, remoteAddress, remotePort, accepted);
}

void DriverControllerInterface::setAcquiredAddress(uint32_t address) {
    ScopedLock guard(&lock);
    if (addressContext != nullptr && acquiredAddress != nullptr)
        acquiredAddress(addressContext, address);
}
