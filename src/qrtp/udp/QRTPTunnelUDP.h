#pragma once

#include "base/net/TrafficCounters.h"
#include "base/objects/CountedPtr.h"
#include "base/threads/SimpleMutex.h"
#include "platform/net/EventWaker.h"
#include "platform/net/Resolve.h"
#include "qrtp/engine/QRTPChannelReceiver.h"
#include "qrtp/filters/AppFilterRegistry.h"
#include "qrtp/filters/Destination.h"
#include "qrtp/filters/DestinationList.h"
#include "qrtp/filters/DriverControllerInterface.h"
#include "qrtp/tunnel/QRTPTunnel.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

class UDPConnectMessage;

// Carries local UDP traffic to an Access Point. A fixed tunnel sends every flow to one remote host
// and port; a dynamic one serves the datagrams the redirector driver forwards to its socket, each
// behind the redirect header that names its destination. Each flow (a local sender and, when
// dynamic, a destination) gets its own channel; its datagrams are held until the Access Point
// acknowledges the connect request, and flows that stay idle are closed.
//
// The owner holds the tunnel in a Reference, starts its thread and calls stop() before dropping
// it: stop() returns once every flow's channel is gone.
class QRTPTunnelUDP : public QRTPTunnel, public QRTPChannelReceiver, public DriverControllerInterface {
public:
    class ConnectionObject;

    static constexpr int POLL_INTERVAL_MS = 5000;
    static constexpr int64_t ESTABLISHED_IDLE_MS = 30000;
    static constexpr int64_t WAITING_IDLE_MS = 60000;
    // One datagram is one record; a redirected one also carries the header.
    static constexpr size_t MAX_DATAGRAM = 16373;
    // Datagrams a flow holds before its acknowledgement (or while the user is asked); later ones
    // are dropped, as the network may drop them.
    static constexpr size_t MAX_HELD_DATAGRAMS = 64;
    // Flows a tunnel keeps at once (each has a channel, and in a dynamic tunnel a socket); a
    // datagram that would open one more is dropped.
    static constexpr size_t MAX_FLOWS = 256;

    // Dynamic form. The listen address in network order, the port in host order; when the port
    // cannot be bound, any free port is taken instead.
    QRTPTunnelUDP(const std::string& serverHost, uint16_t serverPort, uint32_t listenAddress,
                  uint16_t listenPort);
    // Fixed form: every flow goes to remoteHost:remotePort ("dynamictunnelhost" lets the Access
    // Point choose).
    QRTPTunnelUDP(const std::string& serverHost, uint16_t serverPort, const std::string& remoteHost,
                  uint16_t remotePort, uint32_t listenAddress, uint16_t listenPort);
    ~QRTPTunnelUDP() override;

    void run() override;
    void getStatistics(TrafficCounters& total) override;
    void stop() override;
    uint32_t getLocalAddress() override; // network order
    uint16_t getLocalPort() override;    // host order

    // Ezo 5030129 when the range overlaps one of another resource.
    void addDestination(const CountedPtr<Destination>& destination);
    CountedPtr<Destination> findOverlappingDestination(uint32_t ipFrom, uint32_t ipTo, uint16_t portFrom,
                                                       uint16_t portTo);
    // Closes the established flows inside the removed ranges.
    void removeDestination(uint32_t ipFrom, uint32_t ipTo, uint16_t portFrom, uint16_t portTo,
                           const std::string& hostName);
    CountedPtr<Destination> findDestination(uint32_t address, uint16_t port);

    // Flows listed now, whatever their state (status views and tests).
    size_t getFlowCount();
    // Makes the thread sweep idle flows now (after the clock moved).
    void wakeUp() { wake.signal(); }

    bool isDynamic() const { return dynamic; }
    const std::string& getRemoteHost() const { return remoteHost; }
    uint16_t getRemotePort() const { return remotePort; }

    // The thread's per-datagram work; flows are changed under the tunnel lock.
    bool openFlow(const uint8_t* payload, size_t length, const platform::Ipv4Endpoint& sender,
                  uint32_t remoteAddress, uint16_t remotePort, uint32_t processId);
    void closeFlow(ConnectionObject* flow);
    void flushQueue(ConnectionObject* flow);

    void receivedQRTPRecord(QRTPChannel* channel, const uint8_t* payload, int length, uint8_t type) override;
    void onChannelError(QRTPChannel* channel, const Ezo& error) override;
    void onChannelDisconnect(QRTPChannel* channel) override;

private:
    friend class UDPConnectMessage;

    void bindSocket(uint32_t address, uint16_t port);
    void bindWithFallback(uint32_t address, uint16_t port);

    // Thread steps.
    void serve(std::vector<uint8_t>& buffer);
    void receiveOne(std::vector<uint8_t>& buffer);
    void forward(const uint8_t* payload, size_t length, const platform::Ipv4Endpoint& sender,
                 uint32_t remoteAddress, uint16_t remotePort, uint32_t processId);
    void sweep();
    void shutdown();
    void waitGone(ConnectionObject* flow);
    void postError(const Ezo& error);

    // Under the lock.
    void countEstablished();
    void deleteDisconnected();
    ConnectionObject* flowOf(QRTPChannel* channel);
    void releaseOwnSocket(ConnectionObject* flow);
    void finishFlow(ConnectionObject* flow);

    const std::string serverHost;
    const uint16_t serverPort;
    const std::string remoteHost;
    const uint16_t remotePort;
    const bool dynamic;

    std::atomic<bool> stopped{false};
    platform::EventWaker wake; // stop() or wakeUp()
    TrafficCounters counters;
    int64_t lastSweepMs = 0; // tunnel thread only

    SimpleMutex lock; // guards everything below and every flow
    int socket = -1;
    platform::Ipv4Endpoint bound; // network order
    std::list<ConnectionObject*> flows;
    DestinationList destinations;
};
