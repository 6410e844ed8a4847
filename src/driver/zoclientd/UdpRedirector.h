#pragma once

// The daemon's UDP path. A transparent socket on 127.0.0.1 takes the datagrams the redirection
// rules catch, each with its original destination; the sender's socket and process are found by
// the kernel (sock_diag, /proc). Each flow (application socket and destination) gets an address
// object of that process in the core, which asks its controller about every datagram and sends it
// on, with its header, through the transport below. Replies come up the core's receive path, which
// restores the original sender, and are handed to the application from a transparent socket bound
// to that sender. One thread does all of it; idle flows end after a minute.

#include "driver/zoclientd/DatagramSocketLayer.h"
#include "driver/zoclientd/UdpFlowTable.h"
#include "driver/zoclientd/UdpTransport.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace zoclientd {

class UdpRedirector {
public:
    // Each flow holds a descriptor in the transport; this many leave the daemon's others (its
    // control socket, TCP relays) room within the usual limit of 1024. A new flow past it waits for
    // an idle one to end: its datagrams are dropped, with a log line, as a congested network would.
    static constexpr size_t kMaxFlows = 512;

    explicit UdpRedirector(UdpTransport& transport,
                           UdpFlowTable::Clock clock = std::chrono::steady_clock::now,
                           size_t maxFlows = kMaxFlows);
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

    // The thread's steps, public for tests that drive them without the thread: one caught datagram
    // of a process, and one round of waiting (at most timeoutMs) and serving.
    void relay(kshim::HANDLE processId, const platform::Ipv4Endpoint& source,
               const platform::Ipv4Endpoint& destination, const uint8_t* bytes, size_t length);
    void serveOnce(int timeoutMs);
    size_t flowCount() const { return flows.size(); }
    size_t refusedFlows() const { return refused; }

private:
    void run();
    void receiveCaught();
    void deliver(const platform::Ipv4Endpoint& application, const platform::Ipv4Endpoint& source,
                 const uint8_t* bytes, size_t length);
    void endIdleFlows();
    void refuse(const UdpFlowKey& key);

    UdpTransport& transport;
    DatagramSocketLayer layer;
    UdpFlowTable flows;
    int listener = -1;
    int stopFd = -1;
    std::thread thread;
    size_t refused = 0;
    size_t refusedSinceLog = 0;
    std::chrono::steady_clock::time_point lastRefusalLog{};
    bool refusalLogged = false;
};

} // namespace zoclientd
