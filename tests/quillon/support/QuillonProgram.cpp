/*
 * Runs the program as a child and follows it over two channels: datagrams on an abstract Unix
 * socket and its standard error. start binds the socket before it forks, so the child's first
 * notice already has a receiver. waitReadyOrEnd then watches both, collecting errors until the
 * ready line or the end of the output arrives. The destructor stops and reaps a child that wait
 * has not reaped.
 */
#include "quillon/support/QuillonProgram.h"

#include "fixtures/process/ChildOutput.h"
#include "platform/process/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

std::string QuillonProgram::path() {
    // A test program at /b/tests/unit has /b two parents up, which gives /b/src/quillon/quillon.
    const std::filesystem::path self = platform::executablePath(platform::currentProcessId());
    return (self.parent_path().parent_path() / "src" / "quillon" / "quillon").string();
}

QuillonProgram::~QuillonProgram() {
    if (child > 0) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
    }
    if (receiver >= 0)
        close(receiver);
}

bool QuillonProgram::start(const std::vector<std::string>& options, mode_t startMask) {
    if (!listen())
        return false;
    const std::string program = path();
    const std::string notify = "NOTIFY_SOCKET=" + name;
    const std::string root = std::string("AMBREL_ROOT=") + std::getenv("AMBREL_ROOT");
    const std::string emptyFile = std::string(std::getenv("AMBREL_ROOT")) + "/empty";
    close(open(emptyFile.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    child = fork();
    if (child == 0) {
        // Propagation is made private before the bind mount, or the cover could spread to the
        // machine's own /dev/log. Status 126 tells a failure here from 127, a failed execve.
        if (access("/dev/log", F_OK) == 0 &&
            (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount(emptyFile.c_str(), "/dev/log", nullptr, MS_BIND, nullptr) != 0))
            _exit(126);
        const char* const environment[] = {notify.c_str(), root.c_str(), "PATH=/usr/bin:/bin", nullptr};
        std::vector<const char*> arguments = {program.c_str()};
        for (const std::string& option : options)
            arguments.push_back(option.c_str());
        arguments.push_back(nullptr);
        umask(startMask);
        dup2(errors.writeEnd(), STDERR_FILENO);
        execve(program.c_str(), const_cast<char* const*>(arguments.data()),
               const_cast<char* const*>(environment));
        _exit(127);
    }
    // With a write end still open in the parent, readErrors would not see the end of the output
    // when the child ends.
    errors.closeWriteEnd();
    return child > 0;
}

bool QuillonProgram::waitReadyOrEnd() {
    for (;;) {
        pollfd waits[] = {{receiver, POLLIN, 0}, {errors.readEnd(), POLLIN, 0}};
        // A bound only against a hang.
        if (poll(waits, 2, 60000) <= 0)
            return false;
        if ((waits[1].revents & (POLLIN | POLLHUP)) != 0 && !readErrors())
            return false;
        if ((waits[0].revents & POLLIN) != 0 && waitForNotice("READY=1"))
            return true;
    }
}

bool QuillonProgram::waitForNotice(const std::string& line) {
    char text[256];
    for (int notice = 0; notice < 4; ++notice) {
        const ssize_t got = recv(receiver, text, sizeof text, 0);
        if (got <= 0)
            return false;
        // One datagram may hold several lines, so the wanted one need not come first.
        std::istringstream lines(std::string(text, static_cast<size_t>(got)));
        for (std::string seen; std::getline(lines, seen);) {
            if (seen == line)
                return true;
        }
    }
    return false;
}

int QuillonProgram::wait() {
    int status = -1;
    if (child <= 0 || waitpid(child, &status, 0) != child)
        return -1;
    // Forgotten once reaped, so the destructor cannot signal a later process that got the same
    // number.
    child = 0;
    return status;
}

int& QuillonProgram::made() {
    static int count = 0;
    return count;
}

bool QuillonProgram::readErrors() {
    char text[4096];
    const ssize_t got = read(errors.readEnd(), text, sizeof text);
    if (got > 0)
        errorOutput.append(text, static_cast<size_t>(got));
    return got > 0 || (got < 0 && errno == EINTR);
}

bool QuillonProgram::listen() {
    receiver = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The "@" stands for the zero byte that starts an abstract address, which address{} already
    // holds. The length given to bind stops at the name's end, since further zeros would count as
    // part of it: "@ab" takes 3 bytes of sun_path.
    std::memcpy(address.sun_path + 1, name.c_str() + 1, name.size() - 1);
    // A bound only against a hang: the notices come as soon as the service gets to them.
    const timeval limit{60, 0};
    setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return bind(receiver, reinterpret_cast<sockaddr*>(&address),
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
}
