#pragma once

// The local program of every benchmarked path: it talks to a loopback port (the sink itself, a
// relay's or the tunnel's listener) in the BenchSink's protocol and times what it does.
#include "platform/net/Socket.h"
#include "platform/net/SocketIo.h"
#include "platform/net/SocketPoll.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bench {

constexpr int kIoTimeoutMs = 120000; // a path that stalls fails the run instead of hanging it

// A connected socket to 127.0.0.1:port with bounded sends and receives; throws on failure.
inline int connectLoopback(uint16_t port) {
    uint32_t error = 0;
    const int socket = platform::createTcpSocket(error);
    if (socket < 0)
        throw std::runtime_error("no socket: error " + std::to_string(error));
    const platform::Ipv4Endpoint peer{htonl(INADDR_LOOPBACK), htons(port)};
    error = platform::connectWithTimeout(socket, peer, 10000);
    if (error == 0)
        error = platform::setSocketTimeouts(socket, kIoTimeoutMs, kIoTimeoutMs);
    if (error != 0) {
        platform::closeSocket(socket);
        throw std::runtime_error("cannot connect to port " + std::to_string(port) + ": error " +
                                 std::to_string(error));
    }
    return socket;
}

inline char receiveOne(int socket, const char* what) {
    char byte = 0;
    uint32_t error = 0;
    const int got = platform::receiveSome(socket, &byte, 1, error);
    if (got != 1)
        throw std::runtime_error(std::string("no ") + what + (got == 0 ? ": connection closed" : ": error ") +
                                 (got == 0 ? "" : std::to_string(error)));
    return byte;
}

// Seconds from connect to the sink's acknowledgement of the last of bytes, sent in writes of
// chunk bytes.
inline double timeBulkTransfer(uint16_t port, uint64_t bytes, size_t chunk) {
    const std::vector<char> data(chunk, 'd');
    const auto start = std::chrono::steady_clock::now();
    const int socket = connectLoopback(port);
    uint8_t header[9] = {'B'};
    for (int i = 0; i < 8; ++i)
        header[1 + i] = static_cast<uint8_t>(bytes >> (56 - 8 * i));
    uint32_t error = platform::sendAll(socket, header, sizeof header);
    for (uint64_t sent = 0; error == 0 && sent < bytes; sent += chunk)
        error = platform::sendAll(socket, data.data(),
                                  static_cast<size_t>(std::min<uint64_t>(chunk, bytes - sent)));
    char answer = 0;
    try {
        if (error != 0)
            throw std::runtime_error("bulk send failed: error " + std::to_string(error));
        answer = receiveOne(socket, "bulk acknowledgement");
    } catch (...) {
        platform::closeSocket(socket);
        throw;
    }
    const auto end = std::chrono::steady_clock::now();
    platform::closeSocket(socket);
    if (answer != 'A')
        throw std::runtime_error("the sink received more than was sent");
    return std::chrono::duration<double>(end - start).count();
}

// One short exchange: connect, send one byte, receive its echo, close.
inline void shortExchange(uint16_t port, char byte) {
    const int socket = connectLoopback(port);
    char echoed = 0;
    try {
        const uint32_t error = platform::sendAll(socket, &byte, 1);
        if (error != 0)
            throw std::runtime_error("send failed: error " + std::to_string(error));
        echoed = receiveOne(socket, "echo");
    } catch (...) {
        platform::closeSocket(socket);
        throw;
    }
    platform::closeSocket(socket);
    if (echoed != byte)
        throw std::runtime_error("the echo differs from what was sent");
}

// Seconds for count short exchanges one after the other.
inline double timeShortConnections(uint16_t port, int count) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        shortExchange(port, static_cast<char>('a' + i % 26));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// count connections that each had one byte echoed (so the far end holds them all), left open.
// One at a time: the listener's backlog may be short.
inline std::vector<int> openEchoedConnections(uint16_t port, int count) {
    std::vector<int> sockets;
    try {
        for (int i = 0; i < count; ++i) {
            sockets.push_back(connectLoopback(port));
            const uint32_t error = platform::sendAll(sockets.back(), "e", 1);
            if (error != 0)
                throw std::runtime_error("send failed: error " + std::to_string(error));
            if (receiveOne(sockets.back(), "echo") != 'e')
                throw std::runtime_error("the echo differs from what was sent");
        }
    } catch (...) {
        for (int socket : sockets)
            platform::closeSocket(socket);
        throw;
    }
    return sockets;
}

// A connection that asked the sink for bytes of download (patterned: of fillDownloadPattern);
// nothing is read yet.
inline int startDownload(uint16_t port, uint64_t bytes, bool patterned = false) {
    const int socket = connectLoopback(port);
    uint8_t header[9] = {static_cast<uint8_t>(patterned ? 'P' : 'D')};
    for (int i = 0; i < 8; ++i)
        header[1 + i] = static_cast<uint8_t>(bytes >> (56 - 8 * i));
    const uint32_t error = platform::sendAll(socket, header, sizeof header);
    if (error != 0) {
        platform::closeSocket(socket);
        throw std::runtime_error("download request failed: error " + std::to_string(error));
    }
    return socket;
}

// count connections whose downloads of bytesEach begin only once all are open (a download begins
// before the next connection opens would wait on a reader that is not reading yet).
inline std::vector<int> startDownloadsTogether(uint16_t port, int count, uint64_t bytesEach) {
    std::vector<int> sockets;
    uint8_t header[8];
    for (int i = 0; i < 8; ++i)
        header[i] = static_cast<uint8_t>(bytesEach >> (56 - 8 * i));
    try {
        for (int i = 0; i < count; ++i) {
            sockets.push_back(connectLoopback(port));
            if (platform::sendAll(sockets.back(), "L", 1) != 0 || receiveOne(sockets.back(), "echo") != 'L')
                throw std::runtime_error("a download connection did not open");
        }
        for (int socket : sockets)
            if (platform::sendAll(socket, header, sizeof header) != 0)
                throw std::runtime_error("a download request failed");
    } catch (...) {
        for (int socket : sockets)
            platform::closeSocket(socket);
        throw;
    }
    return sockets;
}

// Reads every socket's download of bytesEach to its end, all at once; closes them. Throws when no
// byte came for stallMs.
inline void drainDownloads(std::vector<int> sockets, uint64_t bytesEach, int stallMs = kIoTimeoutMs) {
    std::vector<uint64_t> left(sockets.size(), bytesEach);
    std::vector<char> buffer(256 * 1024);
    std::vector<int> waiting;
    std::vector<size_t> index;
    std::vector<bool> ready;
    auto closeAll = [&] {
        for (int& socket : sockets)
            platform::closeSocket(std::exchange(socket, platform::kInvalidSocket));
    };
    for (;;) {
        waiting.clear();
        index.clear();
        for (size_t i = 0; i < sockets.size(); ++i) {
            if (left[i] > 0) {
                waiting.push_back(sockets[i]);
                index.push_back(i);
            }
        }
        if (waiting.empty())
            break;
        uint32_t error = 0;
        const platform::WaitResult waited =
            platform::waitAnyReadable(waiting, ready, stallMs, nullptr, error);
        if (waited != platform::WaitResult::Ready) {
            closeAll();
            throw std::runtime_error("stalled: no byte came for " + std::to_string(stallMs / 1000) + " s");
        }
        for (size_t k = 0; k < waiting.size(); ++k) {
            if (!ready[k])
                continue;
            const size_t i = index[k];
            const int got =
                platform::receiveSome(sockets[i], buffer.data(),
                                      static_cast<size_t>(std::min<uint64_t>(left[i], buffer.size())), error);
            if (got <= 0) {
                closeAll();
                throw std::runtime_error("a download ended early");
            }
            left[i] -= static_cast<uint64_t>(got);
        }
    }
    closeAll();
}

// Seconds for count downloads of bytesEach running at the same time.
inline double timeParallelDownloads(uint16_t port, int count, uint64_t bytesEach,
                                    int stallMs = kIoTimeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<int> sockets = startDownloadsTogether(port, count, bytesEach);
    drainDownloads(sockets, bytesEach, stallMs);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace bench
