/*
 * Covers the side of the UDP tunnel that other threads use: construction binds the listening
 * socket, stop() ends the thread, and the remaining methods read or change the bound address,
 * flows and destinations under the tunnel lock. The socket is bound before the thread can start,
 * so the real local port is known as soon as the constructor returns.
 */
#include "qrtp/udp/QRTPTunnelUDP.h"

#include "base/ezo/Ezo.h"
#include "base/text/SystemErrorText.h"
#include "base/threads/ScopedLock.h"
#include "platform/net/Datagram.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/udp/QRTPTunnelUDPConnectionObject.h"

namespace {

constexpr uint32_t kBroadcast = 0xFFFFFFFF;
constexpr int kSocketTimeoutMs = 180000;

} // namespace

QRTPTunnelUDP::QRTPTunnelUDP(const std::string& serverHost, uint16_t serverPort, uint32_t listenAddress,
                             uint16_t listenPort)
    : serverHost(serverHost), serverPort(serverPort), remotePort(0), dynamic(true) {
    bindWithFallback(listenAddress, listenPort);
}

QRTPTunnelUDP::QRTPTunnelUDP(const std::string& serverHost, uint16_t serverPort,
                             const std::string& remoteHost, uint16_t remotePort, uint32_t listenAddress,
                             uint16_t listenPort)
    : serverHost(serverHost), serverPort(serverPort), remoteHost(remoteHost), remotePort(remotePort),
      dynamic(false) {
    bindWithFallback(listenAddress, listenPort);
}

// Flows left here were held by connect messages that outlived the thread; their channels are gone.
QRTPTunnelUDP::~QRTPTunnelUDP() {
    ScopedLock guard(&lock);
    for (ConnectionObject* flow : flows)
        delete flow;
    flows.clear();
    platform::closeSocket(socket);
    socket = platform::kInvalidSocket;
}

void QRTPTunnelUDP::bindWithFallback(uint32_t address, uint16_t port) {
    try {
        bindSocket(address, port);
    } catch (const Ezo&) {
        // Port 0 already means any free port, so a retry would be no different. If 5000 is taken,
        // the second call lets the system choose, and an unusable address fails again and reaches
        // the caller.
        if (port == 0)
            throw;
        bindSocket(address, 0);
    }
}

void QRTPTunnelUDP::bindSocket(uint32_t address, uint16_t port) {
    // All bits are set, so the value is the same in host and network order and needs no
    // conversion.
    if (address == kBroadcast)
        throw Ezo(qrtp::kInvalidListenAddress);
    uint32_t error = 0;
    const int fd = platform::createUdpSocket(error);
    if (fd == platform::kInvalidSocket)
        throw Ezo(qrtp::kInvalidListenAddress);
    platform::Ipv4Endpoint local{address, platform::portToNetwork(port)};
    if ((error = platform::bindSocket(fd, local)) != 0) {
        platform::closeSocket(fd);
        throw Ezo(qrtp::kCannotListen, "bind", systemErrorText(error));
    }
    // Replaces the requested port with the real one, which matters when 0 was asked for. Until fd
    // is stored in the member, each failure has to close it here.
    if ((error = platform::localAddress(fd, local)) != 0) {
        platform::closeSocket(fd);
        throw Ezo(qrtp::kCannotListen, "getsockname", systemErrorText(error));
    }
    platform::setSocketTimeouts(fd, kSocketTimeoutMs, kSocketTimeoutMs);
    // Readiness is polled first; a datagram that vanishes in between must not stall the thread.
    platform::setNonBlocking(fd, true);
    // Socket and address are published together, and only once every step that can throw is over.
    ScopedLock guard(&lock);
    socket = fd;
    bound = local;
}

void QRTPTunnelUDP::stop() {
    // The flag goes first: a thread woken before it was set could go back to waiting, and join()
    // with it. The tunnel thread must not call this, as it cannot join itself.
    stopped = true;
    wake.signal();
    join();
}

void QRTPTunnelUDP::getStatistics(TrafficCounters& total) {
    // Added rather than assigned, so one total can run over several tunnels.
    total += counters;
}

uint32_t QRTPTunnelUDP::getLocalAddress() {
    ScopedLock guard(&lock);
    return bound.address;
}

uint16_t QRTPTunnelUDP::getLocalPort() {
    ScopedLock guard(&lock);
    return platform::portFromNetwork(bound.port);
}

size_t QRTPTunnelUDP::getFlowCount() {
    ScopedLock guard(&lock);
    return flows.size();
}

void QRTPTunnelUDP::addDestination(const CountedPtr<Destination>& destination) {
    ScopedLock guard(&lock);
    destinations.add(destination);
}

CountedPtr<Destination> QRTPTunnelUDP::findOverlappingDestination(uint32_t ipFrom, uint32_t ipTo,
                                                                  uint16_t portFrom, uint16_t portTo) {
    ScopedLock guard(&lock);
    return destinations.findOverlapping(ipFrom, ipTo, portFrom, portTo);
}

// The counted pointer keeps the destination usable after the lock is released, even if it is
// removed from the list meanwhile.
CountedPtr<Destination> QRTPTunnelUDP::findDestination(uint32_t address, uint16_t port) {
    ScopedLock guard(&lock);
    return destinations.find(address, port);
}

void QRTPTunnelUDP::removeDestination(uint32_t ipFrom, uint32_t ipTo, uint16_t portFrom, uint16_t portTo,
                                      const std::string& hostName) {
    ScopedLock guard(&lock);
    const CountedPtr<Destination> removed = destinations.remove(ipFrom, ipTo, portFrom, portTo, hostName);
    if (removed.isNull())
        return;
    // closeFlow is called while the list is being walked, so it must not unlink the flow from it.
    // Flows not yet established are passed over.
    for (ConnectionObject* flow : flows)
        if (flow->state == ConnectionObject::State::Established &&
            removed->contains(flow->remoteAddress, flow->remotePort))
            closeFlow(flow);
}

void QRTPTunnelUDP::postError(const Ezo& error) {
    // Without an alert listener the error is dropped.
    if (alertListener != nullptr)
        postAlert(error);
}
