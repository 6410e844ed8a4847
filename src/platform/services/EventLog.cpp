/*
 * Sends events to the system log as datagrams on a unix socket. The constructor takes a copy of
 * the configured socket path and opens a socket that stays unconnected; report then builds the
 * line from priority, timestamp, identity and cleaned message and sends it to that path. The
 * configured path is shared by the whole process behind a mutex, so setSocketPath has to run
 * before the EventLog objects it is meant for are made.
 */
#include "platform/services/EventLog.h"

#include "platform/system/Clock.h"
#include "platform/system/Text.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

// The priority is facility * 8 + severity: an error gives 1 * 8 + 3 = "<11>", an information event
// "<14>".
constexpr int facilityUser = 1;
constexpr std::size_t maxMessageBytes = 8192;

std::mutex pathMutex;
std::string& configuredPath() {
    static std::string* path = new std::string("/dev/log"); // never destroyed: usable at exit
    return *path;
}

// RFC 3164 TAG: no blanks, colons or brackets, which would end it early.
std::string tagOf(const std::string& source) {
    std::string tag = source.empty() ? std::string("-") : source;
    for (char& c : tag) {
        if (static_cast<unsigned char>(c) <= ' ' || c == ':' || c == '[' || c == ']' || c == 0x7f)
            c = '_';
    }
    return tag;
}

std::string timestamp() {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The "%2d" below pads the day with a blank, as in "Jan  5", which keeps the timestamp at a
    // fixed width.
    const time_t now = static_cast<time_t>(Clock::current().wallSeconds());
    struct tm local {};
    localtime_r(&now, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%s %2d %02d:%02d:%02d", months[local.tm_mon % 12], local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

} // namespace

// A socket that cannot be opened leaves socketFd negative; construction still succeeds and report
// returns false from then on.
EventLog::EventLog(const std::string& sourceName)
    : ident(tagOf(sourceName)), socketPath(getSocketPath()),
      socketFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

EventLog::~EventLog() {
    if (socketFd >= 0)
        ::close(socketFd);
}

int EventLog::severityOf(int type) {
    switch (type) {
    case 1:
        return 3;
    case 2:
    case 16:
        return 4;
    default:
        return 6;
    }
}

bool EventLog::report(int type, unsigned eventId, const std::vector<std::string>& strings) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero as well, which the copy below includes, hence
    // >= and not >.
    if (socketFd < 0 || socketPath.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

    std::string message = eventId != 0 ? "[" + std::to_string(eventId) + "] " : std::string();
    for (std::size_t i = 0; i < strings.size(); ++i) {
        if (i > 0)
            message += "; ";
        message += strings[i];
    }
    // Line breaks become blanks too, so one event stays one log line. The cast keeps UTF-8 bytes
    // from 0x80 up from passing as negative control characters.
    for (char& c : message) {
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f)
            c = ' ';
    }
    // For a message of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole text is erased.
    message.erase(message.find_last_not_of(' ') + 1);

    std::string datagram = "<" + std::to_string(facilityUser * 8 + severityOf(type)) + ">" + timestamp() +
                           " " + ident + "[" + std::to_string(getpid()) + "]: " + message;
    // The limit is applied to the whole datagram, header included.
    datagram = cutUtf8(datagram, maxMessageBytes);
    // The address goes with each send, so a logger that was restarted and bound the same path
    // again is reached without reopening the socket.
    return ::sendto(socketFd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address),
                    sizeof address) == static_cast<ssize_t>(datagram.size());
}

void EventLog::setSocketPath(const std::string& path) {
    std::lock_guard<std::mutex> guard(pathMutex);
    configuredPath() = path;
}

std::string EventLog::getSocketPath() {
    std::lock_guard<std::mutex> guard(pathMutex);
    return configuredPath();
}

} // namespace platform
