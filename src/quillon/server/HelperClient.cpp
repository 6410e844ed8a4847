/*
 * Owns the client connections from accept to close. A new socket passes the peer check and the
 * per-user quota, joins the list and is armed for the challenge, the first of the phases that the
 * event callbacks carry on. Connections end through helper_client_close, which undoes the list
 * entry, quota, event and socket together. Answers that come later name their connection by id and
 * look it up in the list. None of this state is locked, so it has to stay on the loop thread.
 */
#include "quillon/server/HelperClient.h"

#include "base/log/Logger.h"
#include "platform/system/Clock.h"
#include "quillon/console/HelperCounter.h"
#include "quillon/core/HelperEvent.h"
#include "quillon/server/HelperClientPhases.h"
#include "quillon/server/HelperPeer.h"
#include "quillon/util/ConnectionQuota.h"
#include "quillon/util/HelperListener.h"
#include "quillon/util/LogRateLimit.h"
#include "quillon/util/QuillonSettings.h"

#include <event2/event.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <sys/socket.h>
#include <unistd.h>

namespace {

HelperListener listener;
// Open connections in accept order; touched on the loop thread only.
std::list<ClientConnection*> connections;
ConnectionQuota quota;
// Incremented before use, so the first id is 1 and 0 stays free for handles that name nothing.
uint64_t lastId = 0;
// Refusals repeat as fast as a peer reconnects; a few lines a minute tell the story.
LogRateLimit refusalLog(10, 60000);

void onAccept(evutil_socket_t, short, void*) {
    bool exhausted = false;
    const int socket = helper_listener_accept(listener, quillon_settings().acceptPauseMs, &exhausted);
    if (exhausted)
        refusalLog.warn("CLIENT: OUT OF DESCRIPTORS, ACCEPTING PAUSED (" + std::to_string(errno) + ")");
    if (socket < 0)
        return;
    uint32_t uid = ConnectionQuota::kUnknownUid;
    if (!helper_peer_allowed(socket, &uid)) {
        helper_counter_add("client.peer.refused");
        close(socket);
        return;
    }
    // A member's connections beyond the cap are refused, not queued: each would hold a descriptor
    // that the other members' clients need, and the client program needs only one per process.
    if (!quota.admit(uid, quillon_settings().clientPerUid, 0)) {
        refusalLog.warn("CLIENT: TOO MANY CONNECTIONS OF UID " + std::to_string(uid));
        helper_counter_add("client.peer.busy");
        close(socket);
        return;
    }
    auto* connection = new (std::nothrow) ClientConnection();
    if (connection == nullptr) {
        LOG_ERROR("CLIENT: COULD NOT ALLOCATE MEMORY FOR NEW CONNECTION");
        // Nothing is listed yet, so the place admitted above has to be given back by hand.
        quota.release(uid);
        close(socket);
        return;
    }
    connection->socket = socket;
    connection->peerUid = uid;
    connection->id = ++lastId;
    const int timeoutMs = quillon_settings().handshakeTimeoutMs;
    // Split into seconds and microseconds: 2500 ms become 2 s and 500000 us.
    connection->timeout.tv_sec = timeoutMs / 1000;
    connection->timeout.tv_usec = (timeoutMs % 1000) * 1000;
    // Listed before arming, because helper_client_close releases the quota only for a connection
    // it finds in the list.
    connections.push_back(connection);
    if (!helper_client_arm(connection, EV_WRITE, helper_client_on_challenge, true)) {
        LOG_ERROR("CLIENT: COULD NOT ADD NEW EVENT");
        helper_client_close(connection);
        return;
    }
    LOG_TRACE("CLIENT: ACCEPTED NEW CONNECTION");
}

} // namespace

int helper_client_init() {
    const QuillonSettings& settings = quillon_settings();
    int error = 0;
    // Read now, so that no challenge waits for it.
    helper_client_load_digest();
    switch (helper_listener_open(listener, SOCK_STREAM, settings.clientAddress, settings.clientPort,
                                 kHelperListenBacklog, onAccept, &error)) {
    case HelperListenerStep::None:
        return 0;
    case HelperListenerStep::Listen:
        LOG_ERROR("CLIENT: COULD NOT LISTEN ON SOCKET (%d)", error);
        return -1;
    case HelperListenerStep::Event:
        LOG_ERROR("CLIENT: COULD NOT ADD NEW EVENT");
        return -1;
    default:
        LOG_ERROR("CLIENT: COULD NOT BIND SOCKET (%d)", error);
        return -1;
    }
}

void helper_client_fini() {
    helper_listener_close(listener);
    // Each close unlinks the front entry, which is what ends this loop.
    while (!connections.empty())
        helper_client_close(connections.front());
    quota.clear();
}

uint16_t helper_client_port() {
    return listener.port;
}

void helper_client_close(ClientConnection* connection) {
    if (connection == nullptr)
        return;
    // The quota is released only along with the list entry, which ties one release to one
    // admission.
    if (std::find(connections.begin(), connections.end(), connection) != connections.end()) {
        connections.remove(connection);
        quota.release(connection->peerUid);
    }
    // The event goes before its descriptor is closed, so that the loop does not watch a closed or
    // reused number.
    if (connection->event != nullptr)
        event_free(connection->event);
    if (connection->socket >= 0)
        close(connection->socket);
    delete connection;
}

int helper_client_reply(const uint8_t* frame, uint32_t length, ClientConnection* connection) {
    // Never waits: a client that does not read its answers loses its connection instead of
    // stalling the loop.
    const ssize_t sent = send(connection->socket, frame, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    // A partial send counts as failure: no remainder is kept, so a later frame would follow a
    // truncated one. Closing the connection is left to the caller.
    if (sent == static_cast<ssize_t>(length))
        return 0;
    LOG_ERROR("CLIENT: FAILED TO SEND MESSAGE BACK TO CLIENT (%d)", sent < 0 ? errno : 0);
    helper_counter_add("client.failed.write");
    return -1;
}

ClientHandle helper_client_handle(const ClientConnection* connection) {
    return ClientHandle{connection == nullptr ? 0 : connection->id};
}

ClientConnection* helper_client_find(ClientHandle handle) {
    for (ClientConnection* connection : connections) {
        if (handle.id != 0 && connection->id == handle.id)
            return connection;
    }
    return nullptr;
}

int helper_client_reply_later(const uint8_t* frame, uint32_t length, ClientHandle handle) {
    ClientConnection* connection = helper_client_find(handle);
    if (connection == nullptr) {
        LOG_DEBUG("CLIENT: CONNECTION GONE, ANSWER DROPPED");
        return 1;
    }
    if (helper_client_reply(frame, length, connection) != 0) {
        helper_client_close(connection);
        return -1;
    }
    return 0;
}

bool helper_client_await_rest(ClientConnection* connection) {
    // A wake-up that brought no byte of a frame sets no deadline, so a client may stay idle
    // between frames.
    if (connection->count == 0)
        return true;
    const int64_t now = platform::Clock::current().monotonicMilliseconds();
    // Set by the first incomplete read only, so further pieces cannot push it back. With a frame
    // time-out of 5000, a start at 1000 and a piece at 4500, 1500 ms are left.
    if (connection->frameDeadlineMs == 0)
        connection->frameDeadlineMs = now + quillon_settings().frameTimeoutMs;
    // At least 1 ms, so that a passed deadline still ends in a time-out and not in a zero or
    // negative interval.
    const int64_t left = std::max<int64_t>(connection->frameDeadlineMs - now, 1);
    const timeval rest{static_cast<time_t>(left / 1000), static_cast<suseconds_t>(left % 1000 * 1000)};
    // Adding an event that is already pending replaces its time-out.
    return event_add(connection->event, &rest) == 0;
}

bool helper_client_arm(ClientConnection* connection, short what, event_callback_fn callback, bool timed) {
    // The first phase creates the event and later ones reuse it. It must be deleted before
    // event_assign, which may not be used on a pending event.
    if (connection->event == nullptr)
        connection->event = event_new(helper_event_base(), connection->socket, what, callback, connection);
    else if (event_del(connection->event) != 0 ||
             event_assign(connection->event, helper_event_base(), connection->socket, what, callback,
                          connection) != 0)
        return false;
    if (connection->event == nullptr)
        return false;
    // The loop's cached time is from before this callback, which may have taken a while (the peer
    // check reads /proc): the time-out counts from now.
    if (timed)
        event_base_update_cache_time(helper_event_base());
    return event_add(connection->event, timed ? &connection->timeout : nullptr) == 0;
}
