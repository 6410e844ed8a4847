#pragma once

// The daemon's UDP path. A transparent socket on 127.0.0.1 takes the datagrams the redirection
// rules catch, each with its original destination; the sender's socket and its user are found by
// the kernel (sock_diag), its process (/proc) only once the user's share has room for its flow. Each flow
// (application socket and destination) gets an address object of that process in the core (opened by a socket
// layer in its name), which asks its controller about every datagram and sends it on, with its header,
// through the transport below. Replies come up the core's receive path, which restores the original sender,
// and are handed to the application from a transparent socket bound to that sender. One thread does all of
// it; idle flows end after a minute.

#include "driver/zoclientd/transport/SocketLayer.h"
#include "driver/zoclientd/udp/UdpFlowTable.h"
#include "driver/zoclientd/udp/UdpFlowsAwaitingSenders.h"
#include "driver/zoclientd/udp/UdpRelay.h"
#include "platform/net/SocketHolders.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace zoclientd {

class UdpRedirector {
public:
    // Each flow holds a descriptor in the relay; the bound keeps a flood of senders from taking
    // those the control socket and the TCP relays need. A new flow in a full table ends the idlest
    // flow of the user holding the most when that is two more than the sender holds, else the
    // sender's own idlest; that flow's next datagram opens it again. Only a sender holding none
    // while nobody holds two has its datagrams dropped, with a log line, as a congested network
    // would drop them.
    static constexpr size_t kMaxFlows = 512;

    // holders: where the process behind each new flow is looked for (tests count its reads).
    explicit UdpRedirector(UdpRelay& relay, UdpFlowTable::Clock clock = std::chrono::steady_clock::now,
                           size_t maxFlows = kMaxFlows,
                           std::shared_ptr<platform::SocketHolders> holders = nullptr);
    // Stops the thread and ends every flow.
    ~UdpRedirector();
    UdpRedirector(const UdpRedirector&) = delete;
    UdpRedirector& operator=(const UdpRedirector&) = delete;

    // Opens the transparent socket on 127.0.0.1 with a port the system chooses; false with errno.
    bool listen();
    // The socket's port in host order; 0 before listen.
    uint16_t port() const;
    void start();
    void stop();
    // Ends every flow, with its sockets, on the thread at its next round; callable from any thread.
    // Control has ended: no reply would pass a core without a controller to the application.
    void endAllFlows();

    // The thread's steps, public for tests that drive them without the thread: one caught datagram
    // of a process of the user `owner`, and one round of waiting (at most timeoutMs) and serving; false once
    // a stop was asked (the stop stays signalled, so every later round says so too). The datagram's
    // process is asked of processOf (0: none) only for a new flow the owner's share has room for; while
    // it answers SocketHolders::kNotYet the flow's datagrams wait and it is asked again at the owner's
    // later turns, a few milliseconds apart by the relay's clock.
    using ProcessOf = UdpFlowsAwaitingSenders::ProcessOf;
    void relay(uint32_t owner, const ProcessOf& processOf, const platform::Ipv4Endpoint& source,
               const platform::Ipv4Endpoint& destination, const uint8_t* bytes, size_t length);
    void relay(uint32_t owner, kshim::HANDLE processId, const platform::Ipv4Endpoint& source,
               const platform::Ipv4Endpoint& destination, const uint8_t* bytes, size_t length);
    bool serveOnce(int timeoutMs);
    size_t flowCount() const { return flows.size(); }
    size_t refusedFlows() const { return refused; }
    size_t endedForOthers() const { return crowdedOut; }
    size_t awaitingSenders() const { return awaitedFlows; }

private:
    // A flow's own socket layer (the process's) and its application socket, which the
    // application's handler is given as its context.
    struct OpenFlow {
        UdpRedirector* redirector;
        platform::Ipv4Endpoint application;
        std::unique_ptr<SocketLayer> layer;
    };
    friend struct UdpRedirectorHandler;

    void run();
    kshim::FileObject* openFlow(kshim::HANDLE processId, const platform::Ipv4Endpoint& application);
    void closeFlow(kshim::FileObject* address);
    void receiveCaught();
    void deliver(const platform::Ipv4Endpoint& application, const platform::Ipv4Endpoint& source,
                 const uint8_t* bytes, size_t length);
    void endIdleFlows();
    void endFlowsIfAsked();
    // The number of flows ended.
    size_t closeAllFlows();
    void refuse(const UdpFlowKey& key, uint32_t owner);
    // Whether a new flow of the owner has room in the table, idle or crowded-out flows ended for it.
    bool roomFor(const UdpFlowKey& key, uint32_t owner);
    // Opens the flow in the name of its process and sends its datagrams.
    void open(const UdpFlowKey& key, uint32_t owner, int processId,
              const std::vector<std::vector<uint8_t>>& datagrams);
    // One look-up for the oldest waiting flow of each user, at most once per pace.
    void lookForAwaitedSenders();

    UdpRelay& lowerRelay;
    UdpFlowTable flows;
    std::map<kshim::FileObject*, std::unique_ptr<OpenFlow>> opened;
    UdpFlowsAwaitingSenders awaiting;
    std::chrono::steady_clock::time_point nextLookUp{};
    size_t awaitedFlows = 0;
    std::shared_ptr<platform::SocketHolders> holders;
    // Per user, the process whose socket sent that user's last new flow: one entry per user.
    std::map<uint32_t, int> lastSenders;
    int listener = -1;
    int stopFd = -1;
    int endAllFd = -1;
    // One caught datagram, as large as IPv4 carries.
    std::vector<uint8_t> buffer;
    std::thread thread;
    size_t refused = 0;
    size_t crowdedOut = 0;
    size_t refusedSinceLog = 0;
    std::chrono::steady_clock::time_point lastRefusalLog{};
    bool refusalLogged = false;
};

} // namespace zoclientd
