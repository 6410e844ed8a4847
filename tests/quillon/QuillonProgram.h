#pragma once

// The quillon program built beside the tests, run as a child process in the caller's network
// namespace with the test's AMBREL_ROOT. It tells a notify socket of the test when it is ready and
// when it stops, as it tells a service manager. Its events must not reach the machine's log:
// /dev/log is covered in a mount namespace of the child's own.
#include "platform/Process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

class QuillonProgram {
public:
    static std::string path() {
        const std::filesystem::path self = platform::executablePath(platform::currentProcessId());
        return (self.parent_path().parent_path() / "src" / "quillon" / "quillon").string();
    }

    QuillonProgram() : name("@quillon-notify-" + std::to_string(getpid())) {}
    ~QuillonProgram() {
        if (child > 0) {
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
        }
        if (receiver >= 0)
            close(receiver);
    }
    QuillonProgram(const QuillonProgram&) = delete;
    QuillonProgram& operator=(const QuillonProgram&) = delete;

    // False when the notify socket or the child could not be made. The socket is made here: an
    // abstract name belongs to the network namespace the caller is in now.
    bool start() {
        if (!listen())
            return false;
        const std::string program = path();
        const std::string notify = "NOTIFY_SOCKET=" + name;
        const std::string root = std::string("AMBREL_ROOT=") + std::getenv("AMBREL_ROOT");
        const std::string emptyFile = std::string(std::getenv("AMBREL_ROOT")) + "/empty";
        close(open(emptyFile.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        child = fork();
        if (child == 0) {
            if (access("/dev/log", F_OK) == 0 &&
                (unshare(CLONE_NEWNS) != 0 ||
                 mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 mount(emptyFile.c_str(), "/dev/log", nullptr, MS_BIND, nullptr) != 0))
                _exit(126);
            const char* const environment[] = {notify.c_str(), root.c_str(), "PATH=/usr/bin:/bin", nullptr};
            const char* const arguments[] = {program.c_str(), nullptr};
            execve(program.c_str(), const_cast<char* const*>(arguments),
                   const_cast<char* const*>(environment));
            _exit(127);
        }
        return child > 0;
    }

    // Reads notices until one holds the line (such as "READY=1" or "STOPPING=1"); false when a
    // few notices came without it or none came in time.
    bool waitForNotice(const std::string& line) {
        char text[256];
        for (int notice = 0; notice < 4; ++notice) {
            const ssize_t got = recv(receiver, text, sizeof text, 0);
            if (got <= 0)
                return false;
            std::istringstream lines(std::string(text, static_cast<size_t>(got)));
            for (std::string seen; std::getline(lines, seen);) {
                if (seen == line)
                    return true;
            }
        }
        return false;
    }

    void signal(int number) const { kill(child, number); }
    pid_t pid() const { return child; }
    // The child's wait status once it has ended; -1 when there is none.
    int wait() {
        int status = -1;
        if (child <= 0 || waitpid(child, &status, 0) != child)
            return -1;
        child = 0;
        return status;
    }

private:
    bool listen() {
        receiver = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.c_str() + 1, name.size() - 1);
        // A bound only against a hang: the notices come as soon as the service gets to them.
        const timeval limit{60, 0};
        setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return bind(receiver, reinterpret_cast<sockaddr*>(&address),
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
    }

    const std::string name;
    int receiver = -1;
    pid_t child = 0;
};
