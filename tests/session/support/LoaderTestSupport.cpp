/*
 * Runs a real LoaderAcceptor on a thread of its own and gives a test both sides of it. The
 * acceptor calls the actions of a RecordingController, which notes each call under a mutex so that
 * the test thread can read copies or wait. The TCP and UDP clients send messages put together here
 * byte by byte, and replyBytes() gives the answer to compare with. The actions hold the
 * controller's address, so it must outlive the RunningLoader.
 */
#include "session/support/LoaderTestSupport.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "session/loader/LoaderLoadRequest.h"
#include "session/loader/LoaderReply.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

namespace loadertest {

namespace {

sockaddr_in loopbackPort(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A closed or failed connection counts as readable too, because poll reports it as an event; the
// recv that follows tells it from data.
bool readable(int fd, int waitMs) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, waitMs) == 1;
}

// Most significant byte first: 0x01020304 is appended as 01 02 03 04.
void appendU32(std::vector<uint8_t>& out, uint32_t value) {
    out.insert(out.end(), {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                           static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

} // namespace

LoaderActions RecordingController::actions() {
    LoaderActions made;
    made.load = [this](const LoaderLoadRequest& request, std::string& url, std::string& target) {
        LoadCall call{request.host, request.port, request.name, request.hasCookies, request.cookies};
        {
            std::lock_guard<std::mutex> lock(mutex);
            loadCalls.push_back(call);
        }
        // The mutex is free again here, so an onLoad that blocks or calls loads() cannot deadlock,
        // and loads() already holds the call it is answering.
        changed.notify_all();
        if (onLoad)
            return onLoad(call, url, target);
        std::lock_guard<std::mutex> lock(mutex);
        // The first default load gives 1000 and the next 1001; a load answered by onLoad uses up
        // no number.
        return nextHandle++;
    };
    made.unload = [this](uint32_t handle) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            unloadCalls.push_back(handle);
        }
        changed.notify_all();
    };
    made.alert = [this](const Ezo& error) {
        std::lock_guard<std::mutex> lock(mutex);
        alertCodes.push_back(error.getCode());
    };
    made.loadFailed = [this] {
        std::lock_guard<std::mutex> lock(mutex);
        ++failureCalls;
    };
    made.listening = [this] {
        std::lock_guard<std::mutex> lock(mutex);
        ++listening;
    };
    return made;
}

std::vector<LoadCall> RecordingController::loads() {
    std::lock_guard<std::mutex> lock(mutex);
    return loadCalls;
}

std::vector<uint32_t> RecordingController::unloads() {
    std::lock_guard<std::mutex> lock(mutex);
    return unloadCalls;
}

std::vector<uint32_t> RecordingController::alerts() {
    std::lock_guard<std::mutex> lock(mutex);
    return alertCodes;
}

int RecordingController::failures() {
    std::lock_guard<std::mutex> lock(mutex);
    return failureCalls;
}

int RecordingController::listeningCalls() {
    std::lock_guard<std::mutex> lock(mutex);
    return listening;
}

// Unloads made before the call count as well, since the condition is checked before waiting. False
// means the time ran out with fewer than count.
bool RecordingController::waitForUnloads(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(kGuardMs),
                            [&] { return unloadCalls.size() >= count; });
}

LoaderSettings fixedPorts() {
    LoaderSettings settings;
    settings.token = kToken;
    return settings;
}

// With 0 for both bounds the ports are not known beforehand; a test asks RunningLoader for them.
LoaderSettings freePorts() {
    LoaderSettings settings = fixedPorts();
    settings.firstPort = 0;
    settings.lastPort = 0;
    return settings;
}

std::vector<uint8_t> withToken(const std::vector<uint8_t>& message, const loader::DatagramToken& token) {
    std::vector<uint8_t> datagram(token.begin(), token.end());
    datagram.insert(datagram.end(), message.begin(), message.end());
    return datagram;
}

RunningLoader::RunningLoader(RecordingController& controller, const LoaderSettings& settings)
    : actions(controller.actions()), signal(std::make_shared<LoaderStopSignal>()) {
    // open() finishes before the thread starts, so the ports can be read as soon as the
    // constructor returns.
    acceptor = std::make_unique<LoaderAcceptor>(settings, actions, signal);
    acceptor->open();
    thread = std::thread([this] { acceptor->serve(); });
}

RunningLoader::~RunningLoader() {
    // The request must come before the join, which would otherwise wait for a serve() that nothing
    // has told to end. The acceptor is destroyed only after the thread is gone.
    signal->requestStop();
    thread.join();
}

int64_t RunningLoader::cpuMicroseconds() {
    clockid_t clock;
    timespec used{};
    if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || clock_gettime(clock, &used) != 0)
        return -1;
    // One second and 500000 ns give 1000500; -1 above means that the thread's clock could not be
    // read.
    return static_cast<int64_t>(used.tv_sec) * 1000000 + used.tv_nsec / 1000;
}

std::vector<uint8_t> loadMessage(const std::string& host, uint16_t port, const std::string& name,
                                 const std::string& cookies, uint32_t requestId) {
    // The two zeros hold the place of the length, which is known only once the strings are in.
    std::vector<uint8_t> message = {loader::kTypeLoad, 0, 0};
    appendU32(message, requestId);
    message.insert(message.end(), host.begin(), host.end());
    // The first zero ends the host. Port 443 is 0x01BB and goes out as 01 BB.
    message.insert(message.end(), {0, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)});
    message.insert(message.end(), name.begin(), name.end());
    message.push_back(0);
    message.insert(message.end(), cookies.begin(), cookies.end());
    message.push_back(0);
    // The length leaves out the header. Empty cookies still count one byte, their closing zero.
    const std::size_t length = message.size() - loader::kHeaderSize;
    message[1] = static_cast<uint8_t>(length >> 8);
    message[2] = static_cast<uint8_t>(length);
    return message;
}

// The stated length stays 8, four zero bytes and the handle, whatever size is. The default of 11
// fits exactly; a smaller size cuts the message short and a larger one pads it with zeros.
std::vector<uint8_t> destroyMessage(uint32_t handle, std::size_t size) {
    std::vector<uint8_t> message = {loader::kTypeDestroy, 0, 8, 0, 0, 0, 0};
    appendU32(message, handle);
    message.resize(size, 0);
    return message;
}

int boundLoopbackUdp(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopbackPort(port);
    // A descriptor that could not be bound is closed here, so a result of -1 leaves the caller
    // nothing to release.
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// The bytes come from LoaderReply's own encoder, so comparing with them checks the values of a
// reply rather than its layout.
std::vector<uint8_t> replyBytes(uint32_t requestId, uint32_t handle, uint32_t error, const std::string& url,
                                const std::string& target) {
    LoaderReply reply;
    reply.requestId[0] = static_cast<uint8_t>(requestId >> 24);
    reply.requestId[1] = static_cast<uint8_t>(requestId >> 16);
    reply.requestId[2] = static_cast<uint8_t>(requestId >> 8);
    reply.requestId[3] = static_cast<uint8_t>(requestId);
    reply.handle = handle;
    reply.error = error;
    reply.redirectUrl = url;
    reply.redirectTarget = target;
    bool dropped = false;
    return reply.encode(dropped);
}

TcpClient::TcpClient(uint16_t port) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopbackPort(port);
    // A refused connection leaves fd at -1, which is what connected() looks at.
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        close();
}

TcpClient::~TcpClient() {
    close();
}

bool TcpClient::send(const std::vector<uint8_t>& bytes) {
    // Without MSG_NOSIGNAL, sending on a connection the server has closed would raise SIGPIPE and
    // end the test program.
    return fd >= 0 &&
           ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::vector<uint8_t> TcpClient::receive(std::size_t count) {
    std::vector<uint8_t> bytes(count);
    std::size_t have = 0;
    // TCP may deliver the bytes in pieces, so reading goes on until count is reached; the time
    // limit applies to each piece, not to the whole.
    while (fd >= 0 && have < count && readable(fd, kGuardMs)) {
        const ssize_t got = recv(fd, bytes.data() + have, count - have, 0);
        if (got <= 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    bytes.resize(have);
    return bytes;
}

bool TcpClient::closedByServer() {
    uint8_t byte = 0;
    // recv gives 0 for an orderly close and a negative value for a reset. A byte still waiting
    // makes the answer false and is consumed, so expected replies must be received first.
    return fd >= 0 && readable(fd, kGuardMs) && recv(fd, &byte, 1, 0) <= 0;
}

void TcpClient::close() {
    if (fd >= 0)
        ::close(fd);
    // Makes a second close() harmless, including the one from the destructor.
    fd = -1;
}

UdpClient::UdpClient(uint16_t port) : port(port) {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

UdpClient::~UdpClient() {
    if (fd >= 0)
        close(fd);
}

bool UdpClient::send(const std::vector<uint8_t>& bytes) {
    const sockaddr_in address = loopbackPort(port);
    const std::vector<uint8_t> datagram = withToken(bytes);
    return sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) == static_cast<ssize_t>(datagram.size());
}

std::vector<uint8_t> UdpClient::receive(int waitMs) {
    if (!readable(fd, waitMs))
        return {};
    // recv cuts a longer datagram down to this size.
    std::vector<uint8_t> bytes(2048);
    const ssize_t got = recv(fd, bytes.data(), bytes.size(), 0);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

// Only lines logged after this point are seen, so the waiter must exist before the action that
// logs. The level in force is saved first and put back by the destructor.
LogLineWaiter::LogLineWaiter(std::string text)
    : text(std::move(text)), level(Logger::getInstance()->getLevel()) {
    Logger::getInstance()->addModule("loader-waiter", new Sink(*this));
    Logger::getInstance()->setLevel(LOG_LEVEL_TRACE);
}

LogLineWaiter::~LogLineWaiter() {
    Logger::getInstance()->addModule("loader-waiter", nullptr);
    Logger::getInstance()->setLevel(level);
}

bool LogLineWaiter::wait() {
    std::unique_lock<std::mutex> lock(mutex);
    return seen.wait_for(lock, std::chrono::milliseconds(kGuardMs), [this] { return found; });
}

// Runs on whichever thread logs. The text does not change after construction and is read without
// the lock, while found is shared with wait() and needs it.
void LogLineWaiter::Sink::write(const std::string& line, unsigned) {
    if (line.find(owner.text) == std::string::npos)
        return;
    {
        std::lock_guard<std::mutex> lock(owner.mutex);
        owner.found = true;
    }
    owner.seen.notify_all();
}

} // namespace loadertest
