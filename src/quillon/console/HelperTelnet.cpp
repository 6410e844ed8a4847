/*
 * Serves console clients on the event loop: onAccept checks the caps, registers a TelnetConnection
 * and greets the peer, onRead receives bytes, assemble builds lines from them, and runLine has
 * each executed and sends the answer. The callbacks share the listener, the connection list and
 * the quota without a lock, so they rely on running on the one loop thread. helper_telnet_close
 * deletes the connection, which is why runLine and assemble return false afterwards: their callers
 * must not touch the pointer again. The event base must exist before a connection is accepted.
 */
#include "quillon/console/HelperTelnet.h"

#include "base/log/Logger.h"
#include "quillon/console/HelperTelnetCommand.h"
#include "quillon/core/HelperEvent.h"
#include "quillon/core/Quillon.h"
#include "quillon/server/HelperPeer.h"
#include "quillon/util/ConnectionQuota.h"
#include "quillon/util/HelperListener.h"
#include "quillon/util/HelperUtils.h"
#include "quillon/util/LogRateLimit.h"
#include "quillon/util/QuillonSettings.h"

#include <event2/event.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t kLineSize = 1024;

struct TelnetConnection {
    int socket = -1;
    struct event* event = nullptr;
    bool mayChange = false; // the peer's socket belongs to root
    uint32_t uid = ConnectionQuota::kUnknownUid;
    // Bytes of line in use, at most kLineSize - 1. The line itself carries no terminating zero;
    // runLine adds it in its copy.
    size_t lineLength = 0;
    char line[kLineSize] = {};
};

HelperListener listener;
std::list<TelnetConnection*> connections;
// Holds one admitted slot for each entry in connections; the two must change together, or slots
// leak.
ConnectionQuota quota;
// Refusals repeat as fast as a peer reconnects; a few lines a minute tell the story.
LogRateLimit refusalLog(10, 60000);

// Gives back the quota slot only when the connection is found in the list, so one slot is released
// per entry. The event goes before the descriptor is closed, so that libevent never watches a
// number that may already belong to another socket. The pointer is invalid on return.
void helper_telnet_close(TelnetConnection* connection) {
    if (std::find(connections.begin(), connections.end(), connection) != connections.end()) {
        connections.remove(connection);
        quota.release(connection->uid);
    }
    if (connection->event != nullptr)
        event_free(connection->event);
    if (connection->socket >= 0)
        close(connection->socket);
    delete connection;
}

// One send, never waiting: a console client that does not read loses what it did not take.
void sendText(TelnetConnection* connection, const std::string& text) {
    if (send(connection->socket, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
        static_cast<ssize_t>(text.size()))
        LOG_DEBUG("CONSOLE: ANSWER NOT SENT WHOLE (%d)", errno);
}

// False when the connection was closed.
bool runLine(TelnetConnection* connection) {
    // The zero fill terminates the copy, since lineLength never exceeds kLineSize - 1.
    char command[kLineSize] = {};
    std::memcpy(command, connection->line, connection->lineLength);
    // Emptied before the command runs, so the next byte received starts a new line whatever the
    // answer is.
    connection->lineLength = 0;
    LOG_DEBUG("##RECV CMD: \"%s\"", command);
    bool quit = false;
    const std::string answer =
        helper_telnet_execute(helper_util_trim(command, ' '), connection->mayChange, &quit);
    if (quit) {
        helper_telnet_close(connection);
        return false;
    }
    if (!answer.empty())
        sendText(connection, answer + "\r\n");
    return true;
}

// Feeds received bytes to the line assembler; false when the connection was closed.
bool assemble(TelnetConnection* connection, const char* data, size_t size) {
    for (size_t index = 0; index < size; ++index) {
        const char byte = data[index];
        // Backspace takes back the last byte kept: "sex", 0x08, "t" gives "set". On an empty line
        // it does nothing.
        if (byte == 0x08) {
            if (connection->lineLength > 0)
                --connection->lineLength;
        } else if (byte == '\r' || byte == '\n') {
            // Either byte ends a line. With CR LF the CR runs the command and the LF then finds an
            // empty line, so nothing runs twice. After a quit the rest of the data is dropped,
            // because the connection it belonged to is gone.
            if (connection->lineLength > 0 && !runLine(connection))
                return false;
        } else if (connection->lineLength < kLineSize - 1) {
            connection->line[connection->lineLength++] = byte;
        } else {
            LOG_DEBUG("Too long command comes, discarded it");
            connection->lineLength = 0;
        }
    }
    return true;
}

void onRead(evutil_socket_t socket, short what, void* argument) {
    auto* connection = static_cast<TelnetConnection*>(argument);
    // Only a time-out without readable data closes the connection as idle; if both are reported,
    // the data is read.
    if ((what & (EV_TIMEOUT | EV_READ)) == EV_TIMEOUT) {
        LOG_DEBUG("CONSOLE: IDLE CONNECTION CLOSED");
        helper_telnet_close(connection);
        return;
    }
    if ((what & EV_READ) == 0) {
        LOG_ERROR("Unhandled event in %s", __func__);
        helper_telnet_close(connection);
        return;
    }
    char data[kLineSize];
    const ssize_t got = recv(socket, data, sizeof data, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // Zero means that the peer closed its side; any other error ends the connection too.
    if (got <= 0) {
        LOG_ERROR("Client closed the connection");
        helper_telnet_close(connection);
        return;
    }
    // The log line uses only the byte count, never the connection, and is skipped when a command
    // closed it.
    if (assemble(connection, data, static_cast<size_t>(got)))
        LOG_INFO("Telnet received %d bytes of data", static_cast<int>(got));
}

// A console connection beyond the caps is told so and closed: the console is a diagnostic aid,
// and its connections must never take the descriptors that the client port needs.
void refuse(int socket, uint32_t uid) {
    refusalLog.warn("CONSOLE: TOO MANY CONNECTIONS (UID " + std::to_string(uid) + ")");
    static constexpr char kBusy[] = ">>too many connections\r\n";
    (void)!send(socket, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    close(socket);
}

void onAccept(evutil_socket_t, short, void*) {
    const QuillonSettings& settings = quillon_settings();
    bool exhausted = false;
    const int socket = helper_listener_accept(listener, settings.acceptPauseMs, &exhausted);
    if (exhausted)
        refusalLog.warn("CONSOLE: OUT OF DESCRIPTORS, ACCEPTING PAUSED (" + std::to_string(errno) + ")");
    if (socket < 0)
        return;
    // A peer whose uid cannot be read is counted under kUnknownUid, whatever the failed lookup
    // left in the variable.
    uint32_t uid = ConnectionQuota::kUnknownUid;
    if (!helper_peer_uid(socket, &uid))
        uid = ConnectionQuota::kUnknownUid;
    // Root keeps a user's share of the slots for itself: the other users together never fill them
    // all, so root's console is there when it is needed most.
    const size_t reserved = std::min<size_t>(settings.consolePerUid, settings.consoleTotal);
    // With consoleTotal 16 and consolePerUid 4, root is admitted against 16 and the others against
    // 12. The min above keeps the unsigned subtraction from wrapping when the share is larger than
    // the total.
    const size_t total =
        uid == 0 || settings.consoleTotal == 0 ? settings.consoleTotal : settings.consoleTotal - reserved;
    // A zero left by the subtraction means that no slot remains for this user, whereas a
    // configured zero goes on to the quota. The two must be told apart here, since admit would
    // receive the same number for both.
    if (total == 0 && settings.consoleTotal != 0) {
        refuse(socket, uid);
        return;
    }
    if (!quota.admit(uid, settings.consolePerUid, total)) {
        refuse(socket, uid);
        return;
    }
    auto* connection = new (std::nothrow) TelnetConnection();
    if (connection == nullptr) {
        LOG_ERROR("Could not allocate memory for connection");
        // The connection is not in the list yet, so helper_telnet_close cannot give the slot back;
        // it is released by hand.
        quota.release(uid);
        close(socket);
        return;
    }
    connection->socket = socket;
    connection->uid = uid;
    connection->mayChange = uid == 0;
    // Listed before the event is made, so that helper_telnet_close on the failure path below also
    // releases the quota slot.
    connections.push_back(connection);
    // Milliseconds split into seconds and microseconds: 90500 becomes 90 s and 500000 us.
    const timeval idle{settings.consoleIdleTimeoutMs / 1000, settings.consoleIdleTimeoutMs % 1000 * 1000};
    // Persistent with a time-out: every read starts the idle time again.
    connection->event = event_new(helper_event_base(), socket, EV_READ | EV_PERSIST, onRead, connection);
    if (connection->event == nullptr || event_add(connection->event, &idle) != 0) {
        LOG_ERROR("Could not create another event");
        helper_telnet_close(connection);
        return;
    }
    char version[128];
    if (helper_util_version_text(version) == nullptr)
        version[0] = '\0';
    char banner[128];
    std::snprintf(banner, sizeof banner, "Connected to %s, Version %s, Build %s\r\n", QUILLON_DISPLAY_NAME,
                  version, HELPER_BUILD_TEXT);
    sendText(connection, banner);
}

} // namespace

int helper_telnet_init() {
    const QuillonSettings& settings = quillon_settings();
    int error = 0;
    switch (helper_listener_open(listener, SOCK_STREAM, settings.consoleAddress, settings.consolePort,
                                 kHelperListenBacklog, onAccept, &error)) {
    case HelperListenerStep::None:
        return 0;
    case HelperListenerStep::Listen:
        LOG_ERROR("Could not listen on socket");
        return -1;
    case HelperListenerStep::Event:
        LOG_ERROR("Could not add event");
        return -1;
    default:
        LOG_ERROR("Could not bind telnet socket, %d", error);
        return -1;
    }
}

void helper_telnet_fini() {
    // The listener closes first, so no connection can join the list while it is emptied. Each
    // close removes the front entry, which ends the loop.
    helper_listener_close(listener);
    while (!connections.empty())
        helper_telnet_close(connections.front());
    quota.clear();
}

uint16_t helper_telnet_port() {
    return listener.port;
}
