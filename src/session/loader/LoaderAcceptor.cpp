/*
 * Opens a UDP and a TCP socket, publishes the UDP port and runs the single-threaded loop that
 * serves them. open must succeed before serve, since it sets the token, binds the sockets and
 * registers them in events. serve then expires late connections, waits, and passes each ready tag
 * to dispatch, which tells the fixed sources from the connections. A connection moves between the
 * lists waiting, loaded and finished without changing its address, because that address is its tag
 * in the wait. Loads run inside this loop, so the clock is read again and the stop signal looked
 * at between steps.
 */
#include "session/loader/LoaderAcceptor.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/text/SystemErrorText.h"
#include "platform/net/Datagram.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/net/SocketPoll.h"
#include "platform/system/Clock.h"
#include "platform/tls/Crypto.h"
#include "qrtp/record/QRTPErrors.h"
#include "session/loader/LoaderPeerOwner.h"
#include "session/loader/LoaderPortFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <unistd.h>

// settings is copied, but actions is kept by reference, here and in handler, so it must outlive
// this object.
LoaderAcceptor::LoaderAcceptor(const LoaderSettings& settings, const LoaderActions& actions,
                               std::shared_ptr<LoaderStopSignal> signal)
    : settings(settings), actions(actions), signal(std::move(signal)), handler(actions),
      ownerUid(settings.ownerUid ? *settings.ownerUid : loader::programUid()) {}

LoaderAcceptor::~LoaderAcceptor() {
    if (!waiting.empty() || !loaded.empty())
        LOG_DEBUG("Loader: closing %zu connections at stop", waiting.size() + loaded.size());
    waiting.clear();
    loaded.clear();
    finished.clear();
    platform::closeSocket(tcpSocket);
    platform::closeSocket(udpSocket);
    // Only a file this loader wrote: another instance's would name a port that still answers.
    if (portFileWritten)
        ::unlink(settings.portFile.c_str());
}

int LoaderAcceptor::makeSocket(bool tcp) {
    uint32_t error = 0;
    const int socket = tcp ? platform::createTcpSocket(error) : platform::createUdpSocket(error);
    if (socket == platform::kInvalidSocket)
        throw Ezo(qrtp::kCannotListen, "socket", systemErrorText(error));
    return socket;
}

// The counter is an int, so a lastPort of 65535 still reaches the extra step instead of wrapping
// to 0. With ports 5000 to 5002 the loop tries those three and then 5003, which is bound as port
// 0.
uint16_t LoaderAcceptor::bindFirstFree(int socket) {
    platform::Ipv4Endpoint local;
    if (!platform::parseIpv4(settings.address, local.address))
        throw Ezo(qrtp::kCannotListen).addDetail("loaderListenIP", settings.address);
    // The range, then a port of the system's choice.
    for (int port = settings.firstPort; port <= settings.lastPort + 1; ++port) {
        local.port = platform::portToNetwork(port <= settings.lastPort ? static_cast<uint16_t>(port) : 0);
        if (platform::bindSocket(socket, local) == 0) {
            // After a bind to port 0 only the socket knows which number it got, so the port is
            // read back from it.
            platform::Ipv4Endpoint bound;
            platform::localAddress(socket, bound);
            if (port > settings.lastPort)
                LOG_WARNING("Loader: ports %u to %u are held; listening on port %u",
                            static_cast<unsigned>(settings.firstPort),
                            static_cast<unsigned>(settings.lastPort),
                            static_cast<unsigned>(platform::portFromNetwork(bound.port)));
            return platform::portFromNetwork(bound.port);
        }
    }
    throw Ezo(qrtp::kCannotListen)
        .addDetail("loaderListenIP", settings.address)
        .addDetail("loaderListenPort", settings.lastPort + 1);
}

void LoaderAcceptor::open() {
    if (settings.token)
        token = *settings.token;
    else if (!platform::randomBytes(token.data(), token.size()))
        throw Ezo(qrtp::kCannotListen, "random", "no random source for the datagrams' token");
    // All zeros is what a token never drawn holds: anyone's first guess.
    if (std::all_of(token.begin(), token.end(), [](uint8_t byte) { return byte == 0; }))
        throw Ezo(qrtp::kCannotListen, "random", "the datagrams' token is all zeros");
    // Both descriptors go straight into members, so when a later step throws, the destructor still
    // closes them.
    udpSocket = makeSocket(false);
    tcpSocket = makeSocket(true);
    // Each socket walks the range by itself, so the two port numbers may differ; the port file
    // carries the UDP one.
    udpPortBound = bindFirstFree(udpSocket);
    platform::localAddress(udpSocket, udpEnd);
    platform::setReuseAddress(tcpSocket);
    tcpPortBound = bindFirstFree(tcpSocket);
    // Connections wait in the system's queue while a load holds this thread.
    const uint32_t error = platform::listenSocket(tcpSocket, platform::kMaxListenBacklog);
    if (error != 0)
        throw Ezo(qrtp::kCannotListen, "listen", systemErrorText(error));
    platform::setNonBlocking(udpSocket, true);
    platform::setNonBlocking(tcpSocket, true);
    events.watch(signal->wakeDescriptor(), &stopTag, platform::PollRead);
    events.watch(udpSocket, &udpTag, platform::PollRead);
    events.watch(tcpSocket, &tcpTag, platform::PollRead);
    LOG_DEBUG("Loader: listening on UDP port %u and TCP port %u", static_cast<unsigned>(udpPortBound),
              static_cast<unsigned>(tcpPortBound));
    // Written only after both sockets are bound and TCP listens, so a reader of the file finds a
    // port that is already held. A failed write is logged and the loader serves on without the
    // file.
    if (!settings.portFile.empty()) {
        portFileWritten = loader::writePortFile(settings.portFile, {udpPortBound, token});
        if (!portFileWritten)
            LOG_ERROR("Loader: the port file %s could not be written: %s", settings.portFile.c_str(),
                      std::strerror(errno));
    }
    if (settings.bound)
        settings.bound(udpPortBound, tcpPortBound);
    if (actions.listening)
        actions.listening();
}

// Takes the earlier of the first waiting connection's deadline and the end of the listener's rest.
// With now at 1000 and these at 4000 and 2500 the wait is 1500 ms; a deadline 90 s away gives
// 60000, and the loop simply comes round again. Connections in loaded have no deadline and do not
// count.
int LoaderAcceptor::waitLimit(int64_t now) const {
    int64_t next = -1;
    if (!waiting.empty())
        next = waiting.front()->deadline();
    if (listenerPausedUntil != 0 && (next < 0 || listenerPausedUntil < next))
        next = listenerPausedUntil;
    if (next < 0)
        return -1;
    // Deadlines already passed were dealt with before the wait.
    return static_cast<int>(std::clamp<int64_t>(next - now, 1, 60000));
}

void LoaderAcceptor::serve() {
    std::vector<platform::EventSet::Ready> ready;
    while (!signal->stopRequested()) {
        platform::Clock& clock = platform::Clock::current();
        expireRequests(clock.monotonicMilliseconds());
        // Serving what expired may have taken a load's time.
        const int64_t now = clock.monotonicMilliseconds();
        // The rest is over: the listener is watched again, and connections that queued meanwhile
        // can be accepted.
        if (listenerPausedUntil != 0 && now >= listenerPausedUntil) {
            listenerPausedUntil = 0;
            events.watch(tcpSocket, &tcpTag, platform::PollRead);
        }
        uint32_t error = 0;
        // A failed wait ends serve just as a stop does.
        if (!events.wait(waitLimit(now), ready, error)) {
            LOG_ERROR("Loader: the wait failed: %s", systemErrorText(error).c_str());
            break;
        }
        for (const platform::EventSet::Ready& one : ready) {
            // A load for an earlier event of this batch may have taken long, so a stop asked for
            // meanwhile is honoured before the next one.
            if (signal->stopRequested())
                break;
            // One request's failure (no descriptor or memory left for it) ends that request only.
            try {
                dispatch(one.tag);
            } catch (const Ezo& error) {
                LOG_ERROR("Loader: %s; serving on", error.toString().c_str());
            } catch (const std::exception& error) {
                LOG_ERROR("Loader: %s; serving on", error.what());
            }
        }
        // Only now can no event of the batch still point to a retired peer, so the objects may be
        // destroyed.
        finished.clear();
    }
}

// The fixed tags must be ruled out first: whatever remains is taken to be a LoaderPeer and cast
// without a check.
void LoaderAcceptor::dispatch(void* tag) {
    if (tag == &stopTag)
        return;
    if (tag == &tcpTag) {
        acceptConnections(platform::Clock::current().monotonicMilliseconds());
        return;
    }
    if (tag == &udpTag) {
        readDatagrams();
        return;
    }
    LoaderPeer& peer = *static_cast<LoaderPeer*>(tag);
    // An earlier event of the same batch may have retired this peer; its object still exists in
    // finished, but there is nothing left to read.
    if (peer.isClosed())
        return;
    // The handle is 0 until a load succeeds, so it decides whether incoming bytes are a request or
    // a control message.
    if (peer.handle == 0)
        readRequest(peer);
    else
        readControl(peer);
}

// The list node is spliced, not copied, so references and tags to the peer hold until finished is
// cleared. list must be the one that holds the peer, otherwise it is closed but stays where it
// was.
void LoaderAcceptor::retire(PeerList& list, LoaderPeer& peer) {
    const auto found = std::find_if(list.begin(), list.end(), [&peer](const std::unique_ptr<LoaderPeer>& it) {
        return it.get() == &peer;
    });
    // Unwatching needs the descriptor, so it comes before the close.
    if (peer.socket() >= 0)
        events.unwatch(peer.socket());
    peer.close();
    if (found != list.end())
        finished.splice(finished.end(), list, found);
}
