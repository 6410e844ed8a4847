/*
 * Sets up and tears down the proxy's sockets and holds the settings that decide how queries are
 * answered: the local lookups, the server to forward to and the forwarding switches. The
 * constructor binds the listening socket; stop() ends the thread first and closes the sockets
 * after it. The mutex covers the lookups, the server, the counters and the closing of the sockets.
 */
#include "qrtp/dnsproxy/DNSProxy.h"

#include "base/ezo/Ezo.h"
#include "base/text/StringUtilities.h"
#include "base/threads/ScopedLock.h"
#include "platform/net/Datagram.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "qrtp/dnsproxy/DnsQueryHeader.h"
#include "qrtp/record/QRTPErrors.h"

namespace {

constexpr uint32_t kOtherServer = 5030174;
constexpr uint32_t kAccessDenied = 10013;
constexpr uint32_t kPortCount = 65536;
// Room behind a received datagram for the answer built in its place.
constexpr size_t kAnswerRoom = 512;

} // namespace

DNSProxy::DNSProxy(uint32_t listenAddress, uint16_t listenPort, LocalAddresses& localAddresses)
    : listenAddress(listenAddress), localAddresses(localAddresses), buffer(BUFFER_SIZE + 1 + kAnswerRoom),
      listenSocket(platform::kInvalidSocket), directSocket(platform::kInvalidSocket) {
    uint32_t error = 0;
    listenSocket = platform::createUdpSocket(error);
    if (listenSocket == platform::kInvalidSocket)
        throw Ezo(qrtp::kCannotListen);
    uint16_t port = listenPort;
    bool bound = false;
    // The 16-bit port wraps by itself while the wider counter ends the search, so no port is tried
    // twice: from 65534 it goes 65534, 65535, 0, 1 and so on.
    for (uint32_t tried = 0; tried < kPortCount && !bound; ++tried, ++port) {
        error = platform::bindSocket(listenSocket, {listenAddress, platform::portToNetwork(port)});
        bound = error == 0;
        // Only a taken or privileged port is worth passing over: any other failure is the
        // address's, and every port would fail alike.
        if (!bound && error != qrtp::kAddressInUse && error != kAccessDenied)
            break;
    }
    // Asked of the socket, because the loop's step has already moved port past the one that was
    // bound, and binding to port 0 lets the system choose.
    platform::Ipv4Endpoint local;
    if (bound)
        bound = platform::localAddress(listenSocket, local) == 0;
    if (!bound) {
        // A throwing constructor never reaches the destructor, so the socket has to be closed
        // here.
        platform::closeSocket(listenSocket);
        Ezo failure(qrtp::kCannotListen);
        failure.addDetail("dnsProxyListenIP", platform::ipv4Text(listenAddress));
        failure.addDetail("dnsProxyListenPort", static_cast<int>(listenPort));
        throw failure;
    }
    this->listenPort = platform::portFromNetwork(local.port);
}

DNSProxy::~DNSProxy() {
    closeSockets();
}

void DNSProxy::closeSockets() {
    ScopedLock guard(&mutex);
    platform::closeSocket(listenSocket);
    platform::closeSocket(directSocket);
    // The reset matters as well as the closing: receivedQRTPRecord tests listenSocket for this
    // value before it passes an answer back.
    listenSocket = platform::kInvalidSocket;
    directSocket = platform::kInvalidSocket;
}

void DNSProxy::getStatistics(TrafficCounters& out) {
    // Under the lock that an answer's passing back holds until it is counted.
    ScopedLock guard(&mutex);
    out += counters;
}

void DNSProxy::stop() {
    {
        ScopedLock guard(&mutex);
        // Makes a repeated stop() skip the removal.
        if (!stopped) {
            stopped = true;
            removeIncomingUdpAddress(listenAddress, listenPort);
        }
        dnsForwarding = false;
        winsForwarding = false;
    }
    wake.signal();
    // Joined with the mutex released, since the thread takes it while handling queries and
    // answers.
    join();
    // The thread has finished with the sockets; answers arriving from the Access Point after
    // this find none.
    closeSockets();
}

void DNSProxy::addLocalLookup(const std::string& name, uint32_t address) {
    ScopedLock guard(&mutex);
    localLookups.add(name, address);
}

void DNSProxy::removeLocalLookup(const std::string& name) {
    ScopedLock guard(&mutex);
    localLookups.remove(name);
}

bool DNSProxy::matchLocalLookup(const char* name, uint32_t* address) {
    ScopedLock guard(&mutex);
    uint32_t found = 0;
    if (name == nullptr || !localLookups.match(name, found))
        return false;
    if (address != nullptr)
        *address = found;
    return true;
}

void DNSProxy::setServer(const std::string& host, uint16_t port) {
    ScopedLock guard(&mutex);
    // The same host in another case passes, and a refused call leaves the old server in place.
    if (!serverHost.empty() && (compareNoCase(serverHost, host) != 0 || serverPort != port))
        throw Ezo(kOtherServer);
    serverHost = host;
    serverPort = port;
}

bool DNSProxy::isServerHost(const std::string& name) {
    ScopedLock guard(&mutex);
    if (serverHost.empty())
        return false;
    // DNS names may end in the root's dot, so "ap.example." also matches a configured
    // "ap.example".
    return compareNoCase(name, serverHost) == 0 || compareNoCase(name, serverHost + ".") == 0;
}
