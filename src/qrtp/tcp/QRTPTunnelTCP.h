#pragma once

#include "base/net/TrafficCounters.h"
#include "base/objects/CountedPtr.h"
#include "base/objects/Reference.h"
#include "base/threads/SimpleMutex.h"
#include "driver/common/RedirectHeader.h"
#include "platform/net/EventWaker.h"
#include "platform/net/Resolve.h"
#include "platform/net/SocketBind.h"
#include "platform/net/SocketPoll.h"
#include "qrtp/engine/QRTPChannelReceiver.h"
#include "qrtp/filters/AppFilterRegistry.h"
#include "qrtp/filters/DestinationList.h"
#include "qrtp/filters/DriverControllerInterface.h"
#include "qrtp/tunnel/LocalOutputBudget.h"
#include "qrtp/tunnel/LocalOutputBuffer.h"
#include "qrtp/tunnel/QRTPTunnel.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

class Destination;
class Ezo;
class ScopedLock;
class TCPConnectMessage;

// Carries local TCP connections to an Access Point, one channel each. A fixed tunnel serves one
// resource: programs connect to its listener themselves. A dynamic tunnel serves the resources the
// redirector driver intercepts: the driver controller asks for a connection (requestConnection),
// and once the Access Point has acknowledged it the driver lets the application's connection
// through to the listener, preceded by the redirect header, which pairs it with the waiting one.
//
// One thread owns the local sockets: it polls the listener, the sockets still sending their redirect
// header, the connections waiting for their acknowledgement (for the program leaving) and the
// connected ones, and writes each connection's output buffer when its socket has room. The engine
// thread of the Access Point delivers its records and only appends to those buffers, so a local
// program that does not read holds up its own connection only. Every connection is listed from the
// moment its channel is opened and deleted by the tunnel thread once its channel is gone and its
// socket closed; stop() returns when the thread has ended and every channel is gone.
class QRTPTunnelTCP : public QRTPTunnel, public QRTPChannelReceiver, public DriverControllerInterface {
public:
    class ConnectionObject;

    // What a local program sent goes out as data records of at most MAX_LOCAL_READ bytes; one
    // local read takes up to RELAY_BUFFER_SIZE bytes, several records' worth.
    static constexpr int MAX_LOCAL_READ = 8184;
    static constexpr int RELAY_BUFFER_SIZE = 8 * MAX_LOCAL_READ;
    // The redirected socket must arrive, and send its header, within this time of the answer.
    static constexpr int64_t PAIRING_WINDOW_MS = 3000;
    static constexpr int DEFAULT_POLL_INTERVAL_MS = 10000;
    static constexpr int FIXED_SEND_TIMEOUT_MS = 60000;
    static constexpr int REDIRECTED_SEND_TIMEOUT_MS = 180000;
    static constexpr int LISTEN_BACKLOG = platform::kMaxListenBacklog;
    // What may arrive for a connection before it is up (the Access Point sends its data after the
    // acknowledgement, and a redirected socket comes within the pairing window): beyond it the
    // Access Point is at fault and the connection is ended.
    static constexpr size_t UNCONNECTED_OUTPUT_LIMIT = 8 * 1024 * 1024;

    // Dynamic form: listen address in network order, port in host order. Throws Ezo 5030013 or
    // 5030014 when the listener cannot be bound.
    QRTPTunnelTCP(const std::string& serverHost, uint16_t serverPort, uint32_t listenAddress,
                  uint16_t listenPort);
    // Fixed form: a port in use is replaced by any free port (see getLocalPort).
    QRTPTunnelTCP(const std::string& serverHost, uint16_t serverPort, const std::string& remoteHost,
                  uint16_t remotePort, uint32_t listenAddress, uint16_t listenPort);
    ~QRTPTunnelTCP() override;

    void run() override;
    void getStatistics(TrafficCounters& total) override;
    void stop() override;
    uint32_t getLocalAddress() override; // network order
    uint16_t getLocalPort() override;    // host order

    // Driver controller's connection worker: opens a channel for a connection the driver holds.
    // Remote address network order, port host order; local is the application's end-point (network
    // order); hostName may be null.
    void requestConnection(uint32_t remoteAddress, uint16_t remotePort, const platform::Ipv4Endpoint* local,
                           uint32_t processId, bool confirm, const char* hostName);

    // Throws Ezo 5030129 when the range overlaps another resource's.
    void addDestination(const CountedPtr<Destination>& destination);
    CountedPtr<Destination> findOverlappingDestination(uint32_t ipFrom, uint32_t ipTo, uint16_t portFrom,
                                                       uint16_t portTo);
    // Also closes the connected connections inside the removed range.
    void removeDestination(uint32_t ipFrom, uint32_t ipTo, uint16_t portFrom, uint16_t portTo,
                           const std::string& hostName);

    // Shuts the local socket down and closes the channel; the engine then reports the channel gone.
    // why is logged (debug) when the connection had not been acknowledged yet.
    void closeConnection(ConnectionObject* connection, const char* why = "its tunnel closed it");

    void receivedQRTPRecord(QRTPChannel* channel, const uint8_t* payload, int length, uint8_t type) override;
    void onChannelError(QRTPChannel* channel, const Ezo& error) override;
    void onChannelDisconnect(QRTPChannel* channel) override;

    bool isDynamic() const { return dynamic; }
    const std::string& getRemoteHost() const { return remoteHost; }
    uint16_t getRemotePort() const { return remotePort; }

    // How long the thread waits without events before its next pass (tests shorten it).
    void setPollInterval(int milliseconds) { pollIntervalMs.store(milliseconds); }
    // How long a local program may leave its output waiting before its connection is ended
    // (tests shorten it; 0 goes back to the defaults).
    void setLocalSendTimeout(int milliseconds) { localSendTimeoutMs.store(milliseconds); }
    int getLocalSendTimeout() const;
    // What the connections' programs have not read yet counts against this budget (the process's
    // own by default); set before the thread starts.
    void setOutputBudget(LocalOutputBudget* budget) { outputBudget = budget; }
    // Makes the thread take a pass now (after a test moved the clock).
    void wakeUp() { waker.signal(); }

    // For TCPConnectMessage: sends the connect request of a connection still being set up; one that
    // cannot be sent is closed and posted as an alert.
    void sendConnectRequest(ConnectionObject* connection, const std::vector<uint8_t>& payload);
    // For TCPConnectMessage: the hold it took on a connection ends.
    void releaseHold(ConnectionObject* connection, bool close);
    // Posts the error as an alert when an AlertListener is set.
    void alert(const Ezo& error);
    SimpleMutex* getLock() { return &lock; }

private:
    // An accepted redirected socket whose header has not arrived completely.
    struct HeaderWait {
        int socket;
        platform::Ipv4Endpoint peer;
        uint8_t header[RedirectHeader::SIZE];
        size_t received;
        int64_t deadline; // monotonic milliseconds
    };
    // The sockets one pass polls: the listener, then the header waits, then the connections.
    struct PollSet {
        std::vector<platform::PollEntry> entries;
        std::vector<HeaderWait*> waits;
        std::vector<ConnectionObject*> connections;
        // Connections the pass ends (with the reason for the log) before it waits.
        std::vector<std::pair<ConnectionObject*, std::string>> failing;
        // Connected ones whose early bytes did not go out with the acknowledgement.
        std::vector<ConnectionObject*> early;
    };

    void bindListener(uint32_t address, uint16_t port);
    bool pass(std::vector<uint8_t>& relay);
    void buildPollSet(PollSet& set, int64_t& nextDeadline);
    // Under the lock: adds a connection's socket to the set, or settles it. False once the
    // connection may be deleted.
    bool watchConnection(ConnectionObject* connection, PollSet& set, int64_t passTime, int64_t& nextDeadline);
    void shutdownConnections();
    void waitForEnd(ConnectionObject* connection);

    // Accepting (tunnel thread).
    void acceptOne();
    void acceptFixed(int socket, const platform::Ipv4Endpoint& peer);
    void readHeader(HeaderWait& wait, bool& finished);
    void expireHeaderWaits(int64_t now);
    bool pairRedirected(int socket, const platform::Ipv4Endpoint& peer, const RedirectHeader& header);
    void dropHeaderWait(HeaderWait& wait);

    // The local sockets (tunnel thread, under the lock).
    void serveConnections(const PollSet& set, std::vector<uint8_t>& relay);
    void readLocal(ConnectionObject* connection, std::vector<uint8_t>& relay, ScopedLock& guard);
    // Before the acknowledgement: keeps what the program sends, up to one record.
    void readEarly(ConnectionObject* connection, std::vector<uint8_t>& relay, ScopedLock& guard);
    // Sends the early bytes (tunnel thread); false when the connection was closed for it.
    bool sendEarly(ConnectionObject* connection, ScopedLock& guard);
    void writeLocal(ConnectionObject* connection, ScopedLock& guard);
    // Spills what waits for slow programs while the process is past its memory budget.
    void relieveOutput();
    // The program left (or failed): CLOSE with 0 (or 1) to the Access Point.
    void programLeft(ConnectionObject* connection, bool failed, ScopedLock& guard);
    // Ends a connection whose program does not keep up: CLOSE(1) to the Access Point, reset locally.
    void failLocal(ConnectionObject* connection, const std::string& why, ScopedLock& guard);
    // Closes the socket of an ending connection: end of stream when the Access Point closed and
    // everything was written, else a reset.
    void closeLocalSocket(ConnectionObject* connection);
    // A record on the connection's channel (records of at most recordSize bytes when it is above
    // 0), sent with the lock (held once by guard) let go; below length (or -1) when it could not
    // be sent.
    int sendRecord(ConnectionObject* connection, const uint8_t* payload, int length, uint8_t type,
                   ScopedLock& guard, Ezo* error = nullptr, int recordSize = 0);

    // Lists a new connection (taking over the socket and the engine user) with a channel open on
    // the engine, and the message that sends its connect request; null when the tunnel has ended.
    Reference<TCPConnectMessage> openConnection(QRTPChannelEngine* engine, int socket,
                                                const platform::Ipv4Endpoint& local, uint32_t remoteAddress,
                                                uint16_t remotePort, uint32_t processId,
                                                const std::string& hostName);
    ConnectionObject* findConnection(QRTPChannel* channel);
    // Under the lock: a connection that ends before the Access Point acknowledged it says why.
    void logEarlyEnd(const ConnectionObject* connection, const char* why) const;

    // The receiver callbacks of one connection's channel (engine thread).
    friend class ConnectionObject;
    void connectionRecord(ConnectionObject* connection, const uint8_t* payload, int length, uint8_t type);
    void connectionError(ConnectionObject* connection, const Ezo& error);
    void connectionGone(ConnectionObject* connection);
    // True when the tunnel thread should be woken (once the lock is let go).
    bool appendOutput(ConnectionObject* connection, const uint8_t* payload, int length);
    // At the acknowledgement, on the engine thread, under the lock.
    void queueEarly(ConnectionObject* connection);

    const std::string serverHost;
    const uint16_t serverPort;
    const std::string remoteHost;
    const uint16_t remotePort;
    const bool dynamic;
    std::atomic<bool> stopped{false};
    std::atomic<bool> ran{false};
    std::atomic<int> pollIntervalMs{DEFAULT_POLL_INTERVAL_MS};
    std::atomic<int> localSendTimeoutMs{0};
    LocalOutputBudget* outputBudget = &LocalOutputBudget::process();
    platform::EventWaker stopEvent;
    platform::EventWaker waker; // a pass is wanted: new socket to read, time-outs to check, stop

    int listenSocket = -1; // tunnel thread after construction
    platform::Ipv4Endpoint listenEndpoint;
    std::list<HeaderWait> headerWaits; // tunnel thread only

    SimpleMutex lock; // guards what follows and every connection's fields
    std::list<ConnectionObject*> connections;
    DestinationList destinations;
    bool closedForNew = false;

    TrafficCounters counters;
};
