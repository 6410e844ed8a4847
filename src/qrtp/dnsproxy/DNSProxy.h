#pragma once

#include "base/net/TrafficCounters.h"
#include "base/threads/Semaphore.h"
#include "base/threads/SimpleMutex.h"
#include "platform/net/EventWaker.h"
#include "platform/net/Resolve.h"
#include "qrtp/dnsproxy/DnsLocalLookups.h"
#include "qrtp/dnsproxy/DnsQueryReceiver.h"
#include "qrtp/filters/DriverControllerInterface.h"
#include "qrtp/tunnel/QRTPTunnel.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

class LocalAddresses;
class QRTPChannelEngine;
struct DnsQueryQuestion;
struct RedirectHeader;
struct QRTPChannel;

// Answers the DNS (UDP 53) and NetBIOS name (UDP 137) queries the driver redirects to its socket,
// each behind the redirect header: from the configuration's local lookups, through the Access
// Point (DNS_QUERY / DNS_RESPONSE on a silent channel per query) while forwarding is on, or by
// asking the server the program asked itself. Answers go back from the proxy's socket after the
// driver was told to make them look as if they came from that server.
//
// Each query channel has a receiver of its own (DnsQueryReceiver) that hands the engine's calls to
// receivedQRTPRecord, onChannelError and onChannelDisconnect here.
//
// Owned through a Reference; the owner calls start(), then stop() before dropping it.
class DNSProxy : public QRTPTunnel, public DriverControllerInterface {
public:
    static constexpr uint16_t DEFAULT_PORT = 5353;
    static constexpr size_t BUFFER_SIZE = 8196;
    static constexpr int64_t REQUEST_TIMEOUT_MS = 20000;
    static constexpr int64_t SWEEP_INTERVAL_MS = 5000;

    // Binds to listenAddress (network order) and listenPort, or else the next port that is free
    // (wrapping from 65535 to 0). Ezo 5030014 when the socket cannot be made or no port binds
    // (details "dnsProxyListenIP", "dnsProxyListenPort" = the port given). The address table is
    // asked whether senders and servers are local; it must outlive the proxy.
    DNSProxy(uint32_t listenAddress, uint16_t listenPort, LocalAddresses& localAddresses);
    ~DNSProxy() override;

    void run() override;
    void getStatistics(TrafficCounters& counters) override;
    // Ends the thread after it has finished every pending request, then closes the sockets.
    void stop() override;
    uint32_t getLocalAddress() override { return listenAddress; }
    uint16_t getLocalPort() override { return listenPort; }

    void addLocalLookup(const std::string& name, uint32_t address);
    void removeLocalLookup(const std::string& name);
    bool matchLocalLookup(const char* name, uint32_t* address);
    // The Access Point to forward to; Ezo 5030174 when another host (ignoring case) or port is set.
    void setServer(const std::string& host, uint16_t port);
    void setDnsForwarding(bool on) { dnsForwarding = on; }
    void setWinsForwarding(bool on) { winsForwarding = on; }

    // Makes the thread look at the clock now (after a test moved it).
    void wakeUp() { wake.signal(); }

    // A query channel's deliveries, on the engine thread.
    void receivedQRTPRecord(QRTPChannel* channel, const uint8_t* payload, int length, uint8_t type);
    void onChannelError(QRTPChannel* channel, const Ezo& error);
    void onChannelDisconnect(QRTPChannel* channel);

private:
    // One query forwarded or sent directly.
    struct PendingRequest {
        explicit PendingRequest(DNSProxy& proxy) : receiver(proxy) {}

        enum class State {
            Created,
            Sent,
            Answered, // or failed
            Gone,     // its channel has disconnected
        };

        platform::Ipv4Endpoint from; // the program's socket, network order
        QRTPChannelEngine* engine = nullptr;
        QRTPChannel* channel = nullptr;
        DnsQueryReceiver receiver; // of channel
        bool direct = false;
        bool closing = false; // its channel was asked to close
        Semaphore done{0};    // posted when the channel has disconnected
        int64_t time = 0;     // monotonic milliseconds
        uint16_t directId = 0;
        uint16_t queryId = 0;
        uint32_t serverAddress = 0; // network order
        uint16_t serverPort = 0;
        uint32_t clientAddress = 0; // network order
        uint16_t clientPort = 0;
        bool broadcast = false;
        std::string name;
        State state = State::Created;
    };
    using RequestList = std::list<std::unique_ptr<PendingRequest>>;

    // One pass of the loop; false when it is to end.
    bool pass(std::vector<int>& sockets, std::vector<bool>& ready);
    // Reads one datagram; false when the loop is to end.
    bool receive(int socket, bool fromListener);
    void handleClientRequest(const platform::Ipv4Endpoint& from, size_t length);
    void handleDirectAnswer(const platform::Ipv4Endpoint& from, size_t length);
    void answerLocally(const platform::Ipv4Endpoint& from, const RedirectHeader& header,
                       const DnsQueryQuestion& question, uint32_t address, bool netbios);
    std::unique_ptr<PendingRequest> newRequest(const platform::Ipv4Endpoint& from,
                                               const RedirectHeader& header, const std::string& name,
                                               bool broadcast);
    void forward(std::unique_ptr<PendingRequest> request, uint8_t* message, size_t length);
    void sendDirectly(std::unique_ptr<PendingRequest> request, uint8_t* message, size_t length);
    // Under mutex: the channel's request is finished with; its channel is closed once.
    void closeRequestChannel(PendingRequest& request);
    PendingRequest* findByChannel(QRTPChannel* channel); // under mutex
    uint16_t newDirectId();                              // under mutex
    bool isServerHost(const std::string& name);
    bool isLocalSender(uint32_t address); // network order
    bool isBroadcast(uint32_t address);   // network order
    void sweep();
    // After the loop: closes the remaining channels and waits for them to go.
    void finishPending();
    void closeSockets();

    const uint32_t listenAddress;
    uint16_t listenPort = 0;
    LocalAddresses& localAddresses;

    SimpleMutex mutex;
    platform::EventWaker wake; // stop, or a look at the clock
    std::atomic<bool> stopped{false};
    std::string serverHost; // the Access Point, under mutex
    uint16_t serverPort = 0;
    std::atomic<bool> dnsForwarding{false};
    std::atomic<bool> winsForwarding{false};
    int64_t lastSweep = 0;
    DnsLocalLookups localLookups; // under mutex
    // One received datagram and a zero byte; local answers are built in place behind it.
    std::vector<uint8_t> buffer;
    int listenSocket;
    int directSocket; // the proxy's thread only; made on first use
    TrafficCounters counters;
    RequestList pending; // under mutex
    // The proxy's thread only.
    std::list<uint32_t> broadcastCache;
    std::list<uint32_t> localAddressCache;
};
