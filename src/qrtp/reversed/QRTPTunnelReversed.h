#pragma once

#include "base/net/TrafficCounters.h"
#include "base/threads/SimpleMutex.h"
#include "platform/net/EventWaker.h"
#include "platform/net/SocketPoll.h"
#include "qrtp/engine/QRTPChannelConnectionListener.h"
#include "qrtp/engine/QRTPChannelDatagramListener.h"
#include "qrtp/engine/QRTPChannelReceiver.h"
#include "qrtp/filters/AppFilterRegistry.h" // complete for the base class's inline members
#include "qrtp/filters/DriverControllerInterface.h"
#include "qrtp/reversed/VirtualAddressProvider.h"
#include "qrtp/tunnel/LocalOutputBudget.h"
#include "qrtp/tunnel/QRTPTunnel.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

class Ezo;
class QRTPWriter;
class ScopedLock;
class ReversedConnectMessage;
namespace platform {
class RouteChangeMonitor;
}

// Gives the computer an address inside the Access Point's network and lets hosts of that network
// reach local services: it acquires the address (and acquires it again when its channel is lost),
// and serves the TCP and UDP channels the Access Point opens toward the computer once the address
// is held. Local services are reached at the acquired address only, whatever the Access Point's
// offer names.
//
// Threads: its own thread (acquisition, local sockets, the end of the tunnel), the engine thread
// (records, offers, disconnects) and the dispatcher (the user's answer and the local connect).
// stop() returns only once every channel of the tunnel is gone.
class QRTPTunnelReversed : public QRTPTunnel,
                           public QRTPChannelReceiver,
                           public QRTPChannelConnectionListener,
                           public QRTPChannelDatagramListener,
                           public DriverControllerInterface {
public:
    class ConnectionObject;

    static constexpr int ACQUIRE_WAIT_MS = 30000;
    static constexpr int RETRY_MS = 5000;
    static constexpr uint32_t QUILLON_TIMEOUT_MS = 5000;
    // Connections the Access Point may have open toward local services; offers beyond are refused.
    static constexpr size_t MAX_CONNECTIONS = 59;
    // How long a local service may take nothing of the data waiting for it before its connection
    // ends (what waits meanwhile is held within the process's LocalOutputBudget).
    static constexpr int LOCAL_SEND_TIMEOUT_MS = 60000;
    static constexpr size_t MAX_CONFIRMING_DATAGRAMS = 100;
    static constexpr int READ_SIZE = 16378;
    // Room for the largest acquire request: ten local entries, 255 Access Point addresses and a
    // name of 255 bytes all fit.
    static constexpr int ACQUIRE_REQUEST_CAPACITY = 2048;

    // Throws Ezo 1030165 (no socket) or 5030014 (cannot bind) with "WinError".
    QRTPTunnelReversed(const char* serverHost, uint16_t serverPort, const uint8_t executableDigest[16],
                       VirtualAddressProviderFactory addressProvider);
    ~QRTPTunnelReversed() override;

    void run() override;
    void getStatistics(TrafficCounters& total) override;
    void stop() override;
    uint32_t getLocalAddress() override; // 127.0.0.1, network order
    uint16_t getLocalPort() override;

    // True when a server-opened connection that is established (TCP acknowledged, or UDP) has this
    // protocol (1 TCP, 2 UDP), local port, remote address and remote port. The local address is
    // not compared. Addresses network order, ports host order.
    virtual bool hasServerFlow(uint8_t protocol, uint32_t localAddress, uint16_t localPort,
                               uint32_t remoteAddress, uint16_t remotePort);

    // Asks the thread for an address and waits for the outcome: 0 when an address is held, -1 when
    // the acquisition failed or did not end within timeoutMs.
    int acquireAddress(int timeoutMs = ACQUIRE_WAIT_MS);
    // The address held or last held (network order); 0 before the first acquisition.
    uint32_t getAcquiredAddress();
    const std::string& getServerHost() const { return serverHost; }

    // Makes the thread take a pass now (after a test moved the clock).
    void wakeUp() { rebuildEvent.signal(); }
    // Tests: a shorter send time-out (0: the default), another budget (set before the thread starts).
    void setLocalSendTimeout(int milliseconds) { localSendTimeoutMs.store(milliseconds); }
    void setOutputBudget(LocalOutputBudget* budget) { outputBudget = budget; }

    // QRTPChannelReceiver (engine thread).
    void receivedQRTPRecord(QRTPChannel* channel, const uint8_t* payload, int length, uint8_t type) override;
    void onChannelError(QRTPChannel* channel, const Ezo& error) override;
    void onChannelDisconnect(QRTPChannel* channel) override;

    // QRTPChannelConnectionListener, QRTPChannelDatagramListener (engine thread).
    void incomingConnection(QRTPChannelEngine* engine, QRTPChannel* channel, uint32_t clientAddress,
                            uint16_t clientPort, uint32_t internalAddress, uint16_t internalPort,
                            const char* resourceId, const char* displayName) override;
    void connectionAck(QRTPChannelEngine* engine, QRTPChannel* channel) override;
    QRTPChannelReceiver* datagramChannelCreated(QRTPChannelEngine* engine, QRTPChannel* channel,
                                                uint32_t clientAddress, uint16_t clientPort,
                                                uint32_t internalAddress, uint16_t internalPort,
                                                const char* resourceId, const char* displayName) override;

    // Dispatcher thread: connects an accepted TCP offer to the local service, or refuses it.
    void connectIncoming(QRTPChannelEngine* engine, QRTPChannel* channel, uint32_t clientAddress,
                         uint16_t clientPort, uint32_t internalAddress, uint16_t internalPort);
    // Dispatcher thread: the first datagram of a server-opened UDP flow was accepted (flush the
    // queued datagrams) or refused (drop them and close the channel).
    void confirmFirstDatagram(QRTPChannel* channel, bool accepted);

    // Writes the acquire request for the address into the writer; false when it does not fit.
    bool buildAcquireRequest(QRTPWriter& writer, uint32_t requestedAddress);

private:
    void acquire(uint32_t requestedAddress);
    void acquireReply(ConnectionObject* object, const uint8_t* payload, int length);
    // Tunnel thread: the service calls, which may wait, made outside the lock and off the engine
    // thread.
    void completeAcquisition();
    void releaseLostAddress();
    void onAddressAcquired(uint32_t address);
    void addressLost(ConnectionObject* object);
    void signalAcquireDone() { acquireDoneEvent.signal(); }
    void handleAcquireRequest();
    void releaseIp(ConnectionObject* context);
    // Under connectionsMutex.
    void closeConnectionPair(ConnectionObject* object);
    void datagramToClient(ConnectionObject* object, const uint8_t* payload, int length);
    void dataToClient(ConnectionObject* object, const uint8_t* payload, int length);
    void sendToServer(ConnectionObject* object, const uint8_t* data, int length, ScopedLock& guard);

    // The thread's steps.
    bool pass(std::vector<uint8_t>& buffer); // false: the loop ends
    void collectWaitList(std::vector<platform::PollEntry>& entries, std::vector<ConnectionObject*>& owners,
                         int64_t now, int64_t& nextDeadline, bool& acquiring);
    void redirectedDatagram(std::vector<uint8_t>& buffer);
    void localDatagram(ConnectionObject* object, std::vector<uint8_t>& buffer, ScopedLock& guard);
    void localStream(ConnectionObject* object, std::vector<uint8_t>& buffer, ScopedLock& guard);
    void writeStream(ConnectionObject* object, ScopedLock& guard);
    void relieveOutput();
    // A connection object whose output counts against the tunnel's budget.
    std::unique_ptr<ConnectionObject> newConnectionObject();
    void finish();

    const std::string serverHost;
    const uint16_t serverPort;
    uint8_t executableDigest[16];
    const VirtualAddressProviderFactory addressProvider;
    TrafficCounters counters;

    SimpleMutex connectionsMutex; // guards everything below up to the events
    std::list<ConnectionObject*> connections;
    ConnectionObject* acquireContext = nullptr;
    uint32_t acquiredAddress = 0;
    uint32_t offeredAddress = 0; // from the Access Point's reply, while ACQUIRE_REPLIED
    // Addresses whose acquire channel ended while they were held: the tunnel thread gives them
    // back (at most one per acquisition).
    std::vector<uint32_t> addressesToRelease;
    QRTPChannelEngine* listeningEngine = nullptr; // the engine this tunnel takes offers from
    bool stopped = false;                         // the thread has ended its loop

    platform::EventWaker stopEvent;
    platform::EventWaker rebuildEvent;
    platform::EventWaker acquireRequestEvent;
    platform::EventWaker acquireDoneEvent;
    std::atomic<int64_t> nextAttempt{0};
    std::atomic<int> localSendTimeoutMs{0};
    LocalOutputBudget* outputBudget =
        &LocalOutputBudget::process(); // monotonic ms before which time-outs start no acquisition

    int localSocket;
    uint16_t localPort = 0;
    std::unique_ptr<platform::RouteChangeMonitor> routeChanges; // thread only; null when unavailable
};
