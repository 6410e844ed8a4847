#pragma once

#include <string>
#include <vector>

namespace platform {

// Stand-in for a registered event source of the Windows event log: events go to the system log as
// RFC 3164 datagrams ("<PRI>Mmm dd hh:mm:ss IDENT[PID]: MESSAGE", facility user, the time local
// time from platform::Clock) on a unix datagram socket, /dev/log unless setSocketPath chose another.
// The identity is the source name. Event types map to severities as follows:
//   1 error -> err (3), 2 warning -> warning (4), 16 audit failure -> warning (4),
//   4 information, 8 audit success, 0 success and anything else -> info (6).
// The message is "[ID] " (left out for id 0) and the event's strings joined with "; ", control
// characters turned into blanks, at most 8 KiB. Sending never blocks: an event the system log
// cannot take at once is dropped.
class EventLog {
public:
    explicit EventLog(const std::string& sourceName);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // False when the event could not be handed to the system log.
    bool report(int type, unsigned eventId, const std::vector<std::string>& strings);

    static int severityOf(int type);
    // The socket later event sources send to; tests point it at a socket of their own.
    static void setSocketPath(const std::string& path);
    static std::string getSocketPath();

private:
    std::string ident;
    std::string socketPath;
    int socketFd;
};

} // namespace platform
