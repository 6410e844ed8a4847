#pragma once

// Connections to a loopback port made by a child process running as another user, held open until
// the test lets them go (or the object ends).
#include "fixtures/process/ProgramOutput.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace quillontest {

int connectLoopback(uint16_t port, bool wait);

// The first bytes the service sends on a connection: "O" when count bytes came, "X" when it
// closed the connection after what it sent (for a refusal, what: its text).
std::string firstReply(int fd, size_t count, std::string* what = nullptr);

// A column of what `ss -ltnH` shows for the listener on the port: 1 the connections waiting to be
// accepted, 2 the backlog. -1 when there is no such listener.
int listenerQueue(uint16_t port, int column = 1);

class HeldConnections {
public:
    // work runs in the child as uid (and the same gid), with descriptors enough for thousands of
    // connections; it opens what it holds into held and returns its report.
    HeldConnections(uint32_t uid, const std::function<std::string(std::vector<int>& held)>& work);
    ~HeldConnections();
    HeldConnections(const HeldConnections&) = delete;
    HeldConnections& operator=(const HeldConnections&) = delete;

    // The child's report, once its work is done (its connections stay open).
    std::string report();
    // Closes the child's connections (it ends).
    void release();

private:
    int reportPipe[2] = {-1, -1};
    int releasePipe[2] = {-1, -1};
    pid_t child = 0;
};

} // namespace quillontest
