/*
 * Takes connections and datagrams from the loader's sockets and carries each through owner check,
 * load and unload. A new connection enters waiting with a deadline; readRequest or expireRequests
 * passes its request to serveRequest, which moves it to loaded when a configuration results. From
 * then on readControl watches it, and its end unloads that configuration. A datagram has no such
 * state: it must carry the token, and is answered or dropped on the spot. All of this runs on the
 * loop's thread, so the lists need no lock, and a load delays the other sources.
 */
#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "platform/files/SecureWipe.h"
#include "platform/net/Datagram.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/net/SocketPoll.h"
#include "session/SessionErrors.h"
#include "session/loader/LoaderAcceptor.h"
#include "session/loader/LoaderPeerOwner.h"

#include <array>

namespace {

constexpr uint32_t kTooManyOpenFiles = 4;
constexpr uint32_t kNoBufferSpace = 10055;
// Taken per wake-up before the others get their turn; the rest wait in the queue.
constexpr int kAcceptsPerWake = 64;
constexpr int kDatagramsPerWake = 64;

} // namespace

// Accepts until the queue is empty, an error comes or the share of this wake-up is used up.
void LoaderAcceptor::acceptConnections(int64_t now) {
    for (int taken = 0; taken < kAcceptsPerWake; ++taken) {
        platform::Ipv4Endpoint from;
        uint32_t error = 0;
        const int socket = platform::acceptNow(tcpSocket, from, error);
        if (socket == platform::kInvalidSocket) {
            // Left watched, the listener could wake the loop over and over for the same shortage.
            // With now at 5000 and a pause of 1000 ms it rests until 6000, when serve watches it
            // again.
            if (error == kTooManyOpenFiles || error == kNoBufferSpace) {
                LOG_WARNING("Loader: accept failed with %u; the listener rests %d ms",
                            static_cast<unsigned>(error), settings.acceptPauseMs);
                // One alert per run of failures: the flag survives the rest and is reset only by a
                // successful accept.
                if (!acceptFailing)
                    actions.alert(Ezo(session::kLoaderConnectionRefused));
                acceptFailing = true;
                events.unwatch(tcpSocket);
                listenerPausedUntil = now + settings.acceptPauseMs;
            } else if (error != loader::kWouldBlock) {
                LOG_DEBUG("Loader: accept failed with %u", static_cast<unsigned>(error));
            }
            return;
        }
        acceptFailing = false;
        // Checked before a slot is taken, so a connection of another user cannot push out one that
        // waits.
        if (!loader::connectionOwnedBy(socket, ownerUid)) {
            platform::closeSocket(socket);
            continue;
        }
        if (waiting.size() >= settings.maxWaitingPeers) {
            LOG_DEBUG("Loader: %zu connections wait for their request; the oldest is closed", waiting.size());
            retire(waiting, *waiting.front());
        }
        // Every connection gets the same time-out added to a time that does not run backwards,
        // which keeps waiting sorted by deadline; expireRequests and waitLimit look only at its
        // front and depend on this.
        waiting.push_back(std::make_unique<LoaderPeer>(socket, now + settings.requestTimeoutMs));
        events.watch(socket, waiting.back().get(), platform::PollRead);
    }
}

void LoaderAcceptor::readRequest(LoaderPeer& peer) {
    const LoaderPeer::Read read = peer.readRequest();
    if (read == LoaderPeer::Read::Closed)
        retire(waiting, peer);
    else if (read == LoaderPeer::Read::Complete)
        serveRequest(peer);
}

// Runs the load to its end on this thread. Afterwards the peer is no longer in waiting, whatever
// the outcome, and expireRequests relies on that to get on.
void LoaderAcceptor::serveRequest(LoaderPeer& peer) {
    const LoaderLoadHandler::Send send = [&peer](const uint8_t* bytes, std::size_t count) {
        return peer.send(bytes, count);
    };
    const uint32_t handle =
        handler.serve(peer.data(), peer.size(), send, loaded.size() >= settings.maxLoadedPeers);
    // The handler reads the request straight from the peer's buffer, so the buffer is cleared only
    // after it returns.
    peer.clear();
    if (handle == 0 || peer.isClosed()) {
        retire(waiting, peer);
        return;
    }
    // From here dispatch sends this connection's events to readControl.
    peer.handle = handle;
    const auto found =
        std::find_if(waiting.begin(), waiting.end(),
                     [&peer](const std::unique_ptr<LoaderPeer>& it) { return it.get() == &peer; });
    // Splicing keeps the object's address, so the tag given to events stays valid without a new
    // watch.
    loaded.splice(loaded.end(), waiting, found);
}

void LoaderAcceptor::readControl(LoaderPeer& peer) {
    const LoaderPeer::Read read = peer.readControl();
    if (read == LoaderPeer::Read::Waiting)
        return;
    // Kept in a local so that the unload after retire does not depend on the closed peer.
    const uint32_t held = peer.handle;
    // The open connection stands for the configuration it loaded: when it goes, the configuration
    // is unloaded.
    if (read == LoaderPeer::Read::Closed) {
        LOG_DEBUG("TCP disconnected: Destory tunnels. Handle=%d", static_cast<int>(held));
        retire(loaded, peer);
        actions.unload(held);
        return;
    }
    uint32_t named = 0;
    const bool destroy = loader::parseDestroy(peer.data(), peer.size(), named);
    peer.clear();
    // Any other message is dropped and the connection stays.
    if (!destroy)
        return;
    LOG_DEBUG("TCP: Destory tunnel message comes. Handle=%u", static_cast<unsigned>(named));
    if (named == 0)
        LOG_DEBUG("TCP: Failed to unload configuration with handle 0");
    actions.unload(named);
    retire(loaded, peer);
}

// Looks only at the front, as later entries have later deadlines. A deadline equal to now counts
// as passed, so one of 15000 is handled when now is 15000. now stays fixed during the loop even if
// a load runs, which is why serve reads the clock again afterwards.
void LoaderAcceptor::expireRequests(int64_t now) {
    while (!waiting.empty() && waiting.front()->deadline() <= now) {
        LoaderPeer& peer = *waiting.front();
        // What came while a load held the thread is still taken, and a LOAD whose length field
        // overstates is served with the bytes it has once they name a configuration.
        const LoaderPeer::Read read = peer.readRequest();
        if (read == LoaderPeer::Read::Complete ||
            (read == LoaderPeer::Read::Waiting && peer.holdsNamedLoad())) {
            serveRequest(peer);
            // serveRequest has taken this peer off the front, so the loop goes on with the next
            // one.
            continue;
        }
        LOG_DEBUG("Loader: a connection sent no complete request within %d ms", settings.requestTimeoutMs);
        retire(waiting, peer);
    }
}

void LoaderAcceptor::readDatagrams() {
    std::array<uint8_t, loader::kTokenSize + loader::kMaxMessage> buffer{};
    // Each datagram may start a load, so the stop signal is looked at before the next is read.
    for (int taken = 0; taken < kDatagramsPerWake && !signal->stopRequested(); ++taken) {
        platform::Ipv4Endpoint from;
        bool truncated = false;
        uint32_t error = 0;
        const int length =
            platform::receiveDatagram(udpSocket, buffer.data(), buffer.size(), from, truncated, error);
        if (length < 0) {
            if (error != loader::kWouldBlock)
                LOG_DEBUG("Loader: UDP receive failed with %u", static_cast<unsigned>(error));
            return;
        }
        // length can exceed the buffer when the datagram was larger: size is what the buffer
        // holds, and the full length is passed on beside it.
        const std::size_t size = std::min(static_cast<std::size_t>(length), buffer.size());
        // The size is tested first, so the token is compared only when all its bytes arrived, and
        // the subtractions below cannot wrap.
        if (size < loader::kTokenSize || !loader::tokenMatches(buffer.data(), token))
            LOG_DEBUG("Loader: a datagram from port %u without this run's token is ignored",
                      static_cast<unsigned>(platform::portFromNetwork(from.port)));
        else
            serveDatagram(buffer.data() + loader::kTokenSize, size - loader::kTokenSize,
                          static_cast<std::size_t>(length) - loader::kTokenSize, from);
        // A LOAD may carry cookies, so the bytes are wiped before the next receive, ignored
        // datagrams included.
        platform::secureWipe(buffer.data(), size);
    }
}

void LoaderAcceptor::serveDatagram(const uint8_t* data, std::size_t size, std::size_t fullSize,
                                   const platform::Ipv4Endpoint& from) {
    if (size < loader::kMinLoadSize)
        return;
    uint32_t handle = 0;
    // A datagram cut at the buffer is offered with size 0 instead of its shortened bytes. A LOAD
    // is not held to this and is served with what arrived.
    const bool destroy = loader::parseDestroy(data, fullSize == size ? size : 0, handle);
    if (data[0] != loader::kTypeLoad && !destroy)
        return;
    // The sender's owner is looked up only for a LOAD or DESTROY, and before either takes effect.
    if (!loader::datagramSenderOwnedBy(from, udpEnd, ownerUid))
        return;
    if (destroy) {
        LOG_DEBUG("UDP: Destory tunnel message comes. Handle=%u", static_cast<unsigned>(handle));
        if (handle == 0)
            LOG_DEBUG("UDP: Cannot destory tunnel for handle 0");
        actions.unload(handle);
        return;
    }
    const int socket = udpSocket;
    // No connection holds this configuration, so the limit on loaded peers does not apply and the
    // returned handle is not kept; the requester learns it from the reply and can name it in a
    // DESTROY.
    handler.serve(
        data, size,
        [socket, &from](const uint8_t* bytes, std::size_t count) {
            uint32_t error = 0;
            // A full send queue drops the datagram; the requester's own time-out covers it.
            return platform::sendDatagram(socket, bytes, count, from, error) == static_cast<int>(count);
        },
        false);
}
