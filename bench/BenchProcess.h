#pragma once

// A helper program the benchmark runs beside itself (stunnel, testap, a copy of itself): started
// without a shell, its output into a log file of the run's private folder, ended and reaped by its
// owner.
#include "platform/net/Socket.h"
#include "platform/process/Process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// A free loopback port at the time of asking (the helper binds it a moment later).
inline uint16_t freeLoopbackPort() {
    uint32_t error = 0;
    const int socket = platform::listenTcp("127.0.0.1", 0, error);
    if (socket < 0)
        throw std::runtime_error("no free loopback port: error " + std::to_string(error));
    platform::Ipv4Endpoint local;
    platform::localAddress(socket, local);
    platform::closeSocket(socket);
    return ntohs(local.port);
}

inline bool acceptsConnections(uint16_t port) {
    uint32_t error = 0;
    const int socket = platform::createTcpSocket(error);
    if (socket < 0)
        return false;
    platform::Ipv4Endpoint peer{htonl(INADDR_LOOPBACK), htons(port)};
    const bool connected = platform::connectWithTimeout(socket, peer, 1000) == 0;
    platform::closeSocket(socket);
    return connected;
}

class BenchProcess {
public:
    // Starts arguments[0] (a path or a name in PATH); standard error goes to logFile, standard
    // output too unless outputFile is given.
    BenchProcess(std::vector<std::string> arguments, const std::string& logFile,
                 const std::string& outputFile = "")
        : name(arguments.at(0)), log(logFile) {
        const int logFd = openForWriting(logFile);
        const int outputFd = outputFile.empty() ? logFd : openForWriting(outputFile);
        platform::LaunchRequest request;
        request.program = name;
        request.arguments = std::move(arguments);
        request.startup.stdOutput = outputFd;
        request.startup.stdError = logFd;
        const bool started = logFd >= 0 && outputFd >= 0 && platform::launchProcess(request, &pid);
        const int launchError = errno;
        if (outputFd >= 0 && outputFd != logFd)
            ::close(outputFd);
        if (logFd >= 0)
            ::close(logFd);
        if (!started)
            throw std::runtime_error("cannot start " + name + ": errno " + std::to_string(launchError));
    }
    ~BenchProcess() { stop(); }
    BenchProcess(const BenchProcess&) = delete;
    BenchProcess& operator=(const BenchProcess&) = delete;

    const std::string& logFile() const { return log; }

    // Polls connects to the port until one succeeds; the pause between tries is a wait for the
    // process's end, so a helper that gives up is seen at once. Throws when the deadline passes or
    // the process ended.
    void waitForPort(uint16_t port, std::chrono::milliseconds deadline) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (!acceptsConnections(port)) {
            if (pid == 0 || platform::waitForProcess(pid, 20, &exitCode)) {
                pid = 0;
                throw std::runtime_error(name + " ended (exit " + std::to_string(exitCode) +
                                         ") before port " + std::to_string(port) + " opened; see " + log);
            }
            if (std::chrono::steady_clock::now() > until)
                throw std::runtime_error(name + " did not open port " + std::to_string(port) + "; see " +
                                         log);
        }
    }

    // Waits for the process to end by itself; false when it still runs after timeoutMs.
    bool waitForExit(int timeoutMs, int& code) {
        if (pid != 0 && !platform::waitForProcess(pid, timeoutMs, &exitCode))
            return false;
        pid = 0;
        code = exitCode;
        return true;
    }

    // SIGTERM, then SIGKILL when it has not ended within five seconds; reaps it.
    void stop() {
        if (pid == 0)
            return;
        ::kill(pid, SIGTERM);
        if (!platform::waitForProcess(pid, 5000, &exitCode)) {
            ::kill(pid, SIGKILL);
            platform::waitForProcess(pid, -1, &exitCode);
        }
        pid = 0;
    }

private:
    static int openForWriting(const std::string& path) {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }

    std::string name;
    std::string log;
    int pid = 0;
    int exitCode = 0;
};

} // namespace bench
