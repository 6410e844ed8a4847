/*
 * Connects a tunnel interface to the driver controller by handing over the controller's raw
 * pointer with the member functions to call on it. The pointer carries no ownership, so the
 * controller must stay alive for as long as a bound interface may call back.
 */
#include "qrtp/filters/DriverControllerInterface.h"
#include "session/hub/ProxyClient.h"

// The controller is the callbacks' context; while there is none the interface keeps what it had.

void ProxyClient::bindUdpRedirect(DriverControllerInterface& tunnel) {
    // Add and remove are bound in one call, so both act on the same controller.
    tunnel.bindUdpRedirect(driverController.get(), &DriverController::addUDPComunicationAddress,
                           &DriverController::removeUDPComunicationAddress);
}

void ProxyClient::bindTcpRedirect(DriverControllerInterface& tunnel) {
    tunnel.bindTcpRedirect(driverController.get(), &DriverController::addLocalToOrgAddress,
                           &DriverController::removeLocalToOrgAddress);
}

void ProxyClient::bindConnectionResponse(DriverControllerInterface& tunnel) {
    tunnel.bindConnectionResponse(driverController.get(), &DriverController::onConnectionResponse);
}

void ProxyClient::bindAcquiredAddress(DriverControllerInterface& tunnel) {
    tunnel.bindAcquiredAddress(driverController.get(), &DriverController::setAcquiredAddress);
}
