#pragma once

// What the loader tests share: a recording stand-in for the session controller, a loader serving on
// free loopback ports from a thread of its own, and the client ends a launcher would use.
#include "base/log/LogModule.h"
#include "session/loader/LoaderAcceptor.h"
#include "session/loader/LoaderActions.h"
#include "session/loader/LoaderSettings.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace loadertest {

// Long enough for any loaded machine; a guard against hanging, never a timing.
constexpr int kGuardMs = 60000;

struct LoadCall {
    std::string host;
    uint16_t port = 0;
    std::string name;
    bool hasCookies = false;
    std::string cookies;
};

class RecordingController {
public:
    LoaderActions actions();

    // Runs in place of each load; by default the next handle from 1000 on, with no strings.
    std::function<uint32_t(const LoadCall& call, std::string& url, std::string& target)> onLoad;

    std::vector<LoadCall> loads();
    std::vector<uint32_t> unloads();
    std::vector<uint32_t> alerts();
    int failures();
    int listeningCalls();
    // Waits (at most kGuardMs) until count unloads were made.
    bool waitForUnloads(std::size_t count);

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<LoadCall> loadCalls;
    std::vector<uint32_t> unloadCalls;
    std::vector<uint32_t> alertCodes;
    int failureCalls = 0;
    int listening = 0;
    uint32_t nextHandle = 1000;
};

// The token of the loaders the tests start, which UdpClient puts before what it sends.
constexpr loader::DatagramToken kToken = {0x51, 0x07, 0xA2, 0x3C, 0x9E, 0x44, 0x10, 0xFB,
                                          0x6D, 0x28, 0xC5, 0x81, 0x3A, 0x0E, 0x77, 0xD9};

// The settings of a loader on its fixed ports of 127.0.0.1 with kToken.
LoaderSettings fixedPorts();
// The same on any free ports.
LoaderSettings freePorts();
// kToken followed by the message, as a datagram of this user's second instance.
std::vector<uint8_t> withToken(const std::vector<uint8_t>& message,
                               const loader::DatagramToken& token = kToken);

// A loader serving on a thread of its own until the object goes.
class RunningLoader {
public:
    explicit RunningLoader(RecordingController& controller, const LoaderSettings& settings = freePorts());
    ~RunningLoader();
    RunningLoader(const RunningLoader&) = delete;
    RunningLoader& operator=(const RunningLoader&) = delete;

    uint16_t udpPort() const { return acceptor->udpPort(); }
    const loader::DatagramToken& token() const { return acceptor->datagramToken(); }
    uint16_t tcpPort() const { return acceptor->tcpPort(); }
    // CPU time the serving thread used so far.
    int64_t cpuMicroseconds();

private:
    LoaderActions actions;
    std::shared_ptr<LoaderStopSignal> signal;
    std::unique_ptr<LoaderAcceptor> acceptor;
    std::thread thread;
};

// A LOAD as a launcher sends it; cookies are appended when given.
std::vector<uint8_t> loadMessage(const std::string& host, uint16_t port, const std::string& name,
                                 const std::string& cookies = "", uint32_t requestId = 0x01020304);
std::vector<uint8_t> destroyMessage(uint32_t handle, std::size_t size = 11);

// A TCP connection to 127.0.0.1:port; every read waits at most kGuardMs.
class TcpClient {
public:
    explicit TcpClient(uint16_t port);
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool connected() const { return fd >= 0; }
    bool send(const std::vector<uint8_t>& bytes);
    // Exactly count bytes; fewer when the connection ended first.
    std::vector<uint8_t> receive(std::size_t count);
    // The server closed the connection (after whatever it sent before).
    bool closedByServer();
    void close();

private:
    int fd = -1;
};

// A UDP socket on 127.0.0.1 that talks to one port, putting kToken before what it sends; every
// read waits at most waitMs.
class UdpClient {
public:
    explicit UdpClient(uint16_t port);
    ~UdpClient();
    UdpClient(const UdpClient&) = delete;
    UdpClient& operator=(const UdpClient&) = delete;

    bool send(const std::vector<uint8_t>& bytes);
    // One datagram from the server; empty after waitMs without one.
    std::vector<uint8_t> receive(int waitMs = kGuardMs);

private:
    int fd = -1;
    uint16_t port;
};

// A UDP socket bound to 127.0.0.1:port (0: any free port), or -1; and the port a socket is bound to.
int boundLoopbackUdp(uint16_t port);
uint16_t boundPort(int fd);

// The reply the loader sends for a load that gave handle and the two strings.
std::vector<uint8_t> replyBytes(uint32_t requestId, uint32_t handle, uint32_t error,
                                const std::string& url = "", const std::string& target = "");

// Waits for a log line that holds a text, as the logger writes it.
class LogLineWaiter {
public:
    explicit LogLineWaiter(std::string text);
    ~LogLineWaiter();
    LogLineWaiter(const LogLineWaiter&) = delete;
    LogLineWaiter& operator=(const LogLineWaiter&) = delete;

    // At most kGuardMs.
    bool wait();

private:
    class Sink : public LogModule {
    public:
        explicit Sink(LogLineWaiter& owner) : owner(owner) {}
        void write(const std::string& line, unsigned level) override;

    private:
        LogLineWaiter& owner;
    };

    std::string text;
    unsigned level;
    std::mutex mutex;
    std::condition_variable seen;
    bool found = false;
};

} // namespace loadertest
