/*
 * Opens loopback connections, reads what the service answers and reads the listener's queue from
 * ss. A forked child does the connecting under another user id and talks to the test over two
 * pipes: one carries its one-line report, the other holds it alive until the test closes its end.
 * The report can be read while the connections are still open.
 */
#include "quillon/support/HeldConnections.h"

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

int connectLoopback(uint16_t port, bool wait) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    const timeval limit{60, 0}; // against a hang only
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A non-blocking connect normally returns EINPROGRESS, which means under way and not failed.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string firstReply(int fd, size_t count, std::string* what) {
    std::string text;
    char buffer[512];
    while (text.size() < count) {
        // Never asks for more than is still missing, so bytes after count stay in the socket for
        // the next reader.
        const ssize_t got = recv(fd, buffer, std::min(sizeof buffer, count - text.size()), 0);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    if (what != nullptr)
        *what = text;
    return text.size() == count ? "O" : "X";
}

int listenerQueue(uint16_t port, int column) {
    std::istringstream lines(programOutput({"ss", "-ltnH"}));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string values[4];
        for (std::string& value : values)
            words >> value;
        const std::string& local = values[3];
        // The port follows the last colon, so "[::]:11325" works too.
        if (local.size() > 6 && local.substr(local.rfind(':') + 1) == std::to_string(port))
            return std::stoi(values[column]);
    }
    return -1;
}

HeldConnections::HeldConnections(uint32_t uid,
                                 const std::function<std::string(std::vector<int>& held)>& work) {
    if (pipe2(reportPipe, O_CLOEXEC) != 0 || pipe2(releasePipe, O_CLOEXEC) != 0)
        return;
    child = fork();
    if (child == 0) {
        close(reportPipe[0]);
        // Without this the child would hold the write end itself and never see the pipe close.
        close(releasePipe[1]);
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        std::vector<int> held;
        std::string text = "setup: could not change user";
        // The group goes first, because after giving up root the process may no longer change it.
        if (setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0)
            text = work(held);
        text += "\n";
        (void)!write(reportPipe[1], text.data(), text.size());
        char byte = 0;
        while (read(releasePipe[0], &byte, 1) > 0) {
        }
        // Skips the exit handlers and destructors copied from the test process; the kernel closes
        // the held connections.
        _exit(0);
    }
    // With the parent's copy closed, report() ends even if the child dies without writing.
    close(reportPipe[1]);
    reportPipe[1] = -1;
    close(releasePipe[0]);
    releasePipe[0] = -1;
}

HeldConnections::~HeldConnections() {
    release();
    for (const int fd : {reportPipe[0], reportPipe[1], releasePipe[0], releasePipe[1]}) {
        if (fd >= 0)
            close(fd);
    }
}

std::string HeldConnections::report() {
    std::string text;
    char byte = 0;
    while (read(reportPipe[0], &byte, 1) == 1 && byte != '\n')
        text += byte;
    return text;
}

void HeldConnections::release() {
    // Must come before waitpid, since the child ends only when this pipe closes. A second call
    // finds -1 and 0 and does nothing.
    if (releasePipe[1] >= 0)
        close(releasePipe[1]);
    releasePipe[1] = -1;
    if (child > 0)
        waitpid(child, nullptr, 0);
    child = 0;
}

} // namespace quillontest
