#pragma once

// The far end of every benchmarked path: one thread serving a loopback listener from an epoll
// loop, so that a thousand idle connections cost it nothing and the bulk reader never waits on
// anything but its socket. One port serves both kinds of connection (a fixed tunnel reaches one
// port), told apart by the first byte:
//  - 'B': bulk. An 8-byte length follows (most significant byte first); the sink reads that many
//    bytes and then answers one byte 'A' (or 'X' when more arrived than announced).
//  - 'D': download. An 8-byte length follows; the sink sends that many bytes as fast as the
//    connection takes them, then waits for the client to close.
//  - 'P': a patterned download: as 'D', but the bytes are those of fillDownloadPattern.
//  - 'L': a later download. The 'L' is echoed at once; the download begins with the length.
//  - anything else: echo. Every byte received, the first included, is sent back.
#include "DownloadPattern.h"

#include "platform/net/EventWaker.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace bench {

class BenchSink {
public:
    BenchSink() {
        listener = openListener();
        poller = epoll_create1(EPOLL_CLOEXEC);
        if (poller < 0)
            throw std::runtime_error("epoll_create1 failed");
        watch(listener, kListenerTag);
        watch(stopping.fileDescriptor(), kStopTag);
        thread = std::thread([this] { serve(); });
    }
    ~BenchSink() {
        stopping.signal();
        thread.join();
        for (auto& entry : connections)
            platform::closeSocket(entry.first);
        platform::closeSocket(listener);
        ::close(poller);
    }
    BenchSink(const BenchSink&) = delete;
    BenchSink& operator=(const BenchSink&) = delete;

    uint16_t port() const {
        platform::Ipv4Endpoint local;
        platform::localAddress(listener, local);
        return ntohs(local.port);
    }

private:
    // epoll tags beside the connections' descriptors
    static constexpr uint64_t kListenerTag = 1ULL << 62;
    static constexpr uint64_t kStopTag = (1ULL << 62) + 1;

    struct Connection {
        enum class Kind { Unknown, Bulk, Download, Echo } kind = Kind::Unknown;
        uint8_t header[8] = {};
        unsigned headerBytes = 0;
        uint64_t expected = 0;
        uint64_t received = 0; // bulk: bytes counted; download: bytes sent
        bool patterned = false;
        bool answered = false;
        std::string pending;       // echo bytes the socket had no room for yet
        bool watchingRoom = false; // EPOLLOUT is on while pending holds bytes
    };

    static int openListener() {
        uint32_t error = 0;
        const int socket = platform::listenTcp("127.0.0.1", 0, error, 4096);
        if (socket < 0)
            throw std::runtime_error("sink cannot listen: error " + std::to_string(error));
        platform::setNonBlocking(socket, true); // accept4 must never wait
        return socket;
    }
    void watch(int fd, uint64_t tag, uint32_t events = EPOLLIN) {
        epoll_event event{};
        event.events = events;
        event.data.u64 = tag;
        epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
    }

    void serve() {
        std::vector<epoll_event> events(256);
        for (;;) {
            const int count = epoll_wait(poller, events.data(), static_cast<int>(events.size()), -1);
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            for (int i = 0; i < count; ++i) {
                const uint64_t tag = events[i].data.u64;
                if (tag == kStopTag)
                    return;
                if (tag == kListenerTag) {
                    acceptAll();
                    continue;
                }
                const int fd = static_cast<int>(tag);
                const auto found = connections.find(fd);
                if (found == connections.end())
                    continue;
                if (!serveConnection(fd, found->second, events[i].events)) {
                    epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
                    platform::closeSocket(fd);
                    connections.erase(found);
                }
            }
        }
    }

    void acceptAll() {
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return; // EAGAIN, or a failure the next readiness repeats
            connections[fd] = Connection();
            watch(fd, static_cast<uint64_t>(fd), EPOLLIN | EPOLLRDHUP);
        }
    }

    // False when the connection ended.
    bool serveConnection(int fd, Connection& connection, uint32_t events) {
        if ((events & EPOLLOUT) != 0 &&
            !(connection.kind == Connection::Kind::Download ? download(fd, connection)
                                                            : flush(fd, connection)))
            return false;
        for (;;) {
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got == 0)
                return false;
            if (got < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            size_t offset = 0;
            if (connection.kind == Connection::Kind::Unknown) {
                const bool download = buffer[0] == 'D' || buffer[0] == 'L' || buffer[0] == 'P';
                connection.kind = buffer[0] == 'B' ? Connection::Kind::Bulk
                                  : download       ? Connection::Kind::Download
                                                   : Connection::Kind::Echo;
                connection.patterned = buffer[0] == 'P';
                offset = connection.kind == Connection::Kind::Echo ? 0 : 1;
                if (buffer[0] == 'L' && ::send(fd, "L", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1)
                    return false;
            }
            const size_t size = static_cast<size_t>(got);
            bool going = true;
            switch (connection.kind) {
            case Connection::Kind::Bulk:
                going = consumeBulk(fd, connection, offset, size);
                break;
            case Connection::Kind::Download:
                going = startDownload(fd, connection, offset, size);
                break;
            default:
                going = echo(fd, connection, size);
            }
            if (!going)
                return false;
        }
    }

    // True once the 8-byte length is complete; offset moves past what it took.
    bool readLength(Connection& connection, size_t& offset, size_t size) {
        while (connection.headerBytes < sizeof connection.header && offset < size)
            connection.header[connection.headerBytes++] = buffer[offset++];
        if (connection.headerBytes < sizeof connection.header)
            return false;
        if (connection.expected == 0) {
            for (uint8_t byte : connection.header)
                connection.expected = (connection.expected << 8) | byte;
        }
        return true;
    }

    bool startDownload(int fd, Connection& connection, size_t offset, size_t size) {
        const bool started = connection.headerBytes == sizeof connection.header;
        return !readLength(connection, offset, size) || started || download(fd, connection);
    }

    bool download(int fd, Connection& connection) {
        while (connection.received < connection.expected) {
            const size_t chunk = static_cast<size_t>(
                std::min<uint64_t>(connection.expected - connection.received, payload.size()));
            const char* data = payload.data();
            if (connection.patterned) {
                fillDownloadPattern(connection.received, reinterpret_cast<uint8_t*>(patterned.data()), chunk);
                data = patterned.data();
            }
            const ssize_t sent = ::send(fd, data, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    return false;
                break;
            }
            connection.received += static_cast<uint64_t>(sent);
        }
        watchRoom(fd, connection, connection.received < connection.expected);
        return true;
    }

    bool consumeBulk(int fd, Connection& connection, size_t offset, size_t size) {
        if (!readLength(connection, offset, size))
            return true;
        connection.received += size - offset;
        if (connection.answered || connection.received < connection.expected)
            return true;
        connection.answered = true;
        const char answer = connection.received == connection.expected ? 'A' : 'X';
        return ::send(fd, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
    }

    bool echo(int fd, Connection& connection, size_t size) {
        connection.pending.append(buffer.data(), size);
        return flush(fd, connection);
    }

    bool flush(int fd, Connection& connection) {
        while (!connection.pending.empty()) {
            const ssize_t sent =
                ::send(fd, connection.pending.data(), connection.pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    return false;
                break;
            }
            connection.pending.erase(0, static_cast<size_t>(sent));
        }
        watchRoom(fd, connection, !connection.pending.empty());
        return true;
    }

    void watchRoom(int fd, Connection& connection, bool waiting) {
        if (waiting != connection.watchingRoom) {
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP | (waiting ? static_cast<uint32_t>(EPOLLOUT) : 0U);
            event.data.u64 = static_cast<uint64_t>(fd);
            epoll_ctl(poller, EPOLL_CTL_MOD, fd, &event);
            connection.watchingRoom = waiting;
        }
    }

    int listener = -1;
    int poller = -1;
    platform::EventWaker stopping;
    std::unordered_map<int, Connection> connections;
    std::vector<char> buffer = std::vector<char>(256 * 1024);
    const std::vector<char> payload = std::vector<char>(256 * 1024, 'd');
    std::vector<char> patterned = std::vector<char>(payload.size());
    std::thread thread;
};

} // namespace bench
