// Round-trip time of a 64-byte echo through each path (direct TCP, a stunnel TLS relay pair, our
// fixed TCP tunnel via testap), alone and beside a bulk transfer on another connection of the same
// path: a download (the Access Point sends) and an upload (the client sends). Our tunnel carries
// both connections over one TLS connection, so what it queues ahead of the echo shows here; stunnel
// gives each connection a TLS connection of its own.
//
//   TunnelLatencyBench [--quick] [--echoes N]
#include "BenchClient.h"
#include "BenchProcess.h"
#include "BenchRun.h"
#include "EveryPath.h"

#include "platform/net/SocketIo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kEchoBytes = 64;
constexpr uint64_t kEndless = 1ULL << 40; // more than any run moves
// The bulk transfer runs this far before the echoes begin, so every queue on its way is full.
constexpr uint64_t kWarmBytes = 32ULL << 20;
constexpr size_t kBulkChunk = 256 * 1024;

struct Options {
    int echoes = 3000;
};

enum class Beside { Nothing, Download, Upload };

struct Percentiles {
    double p50 = 0; // microseconds
    double p99 = 0;
};

Percentiles percentiles(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    auto at = [&](double share) {
        const size_t rank = static_cast<size_t>(std::ceil(share * static_cast<double>(values.size())));
        return values[std::min(values.size() - 1, rank > 0 ? rank - 1 : 0)];
    };
    return {at(0.50), at(0.99)};
}

// Microseconds of each of count 64-byte echoes on one connection, one after the other.
std::vector<double> echoRoundTrips(uint16_t port, int count) {
    const int socket = bench::connectLoopback(port);
    std::vector<double> times;
    char message[kEchoBytes];
    char answer[kEchoBytes];
    try {
        for (int i = 0; i < count; ++i) {
            std::memset(message, 'a' + i % 26, sizeof message); // never a bulk kind of the sink
            const auto start = std::chrono::steady_clock::now();
            if (platform::sendAll(socket, message, sizeof message) != 0)
                throw std::runtime_error("echo send failed");
            size_t got = 0;
            while (got < sizeof answer) {
                uint32_t error = 0;
                const int part = platform::receiveSome(socket, answer + got, sizeof answer - got, error);
                if (part <= 0)
                    throw std::runtime_error("echo receive failed");
                got += static_cast<size_t>(part);
            }
            times.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            if (std::memcmp(message, answer, sizeof message) != 0)
                throw std::runtime_error("the echo differs from what was sent");
        }
    } catch (...) {
        platform::closeSocket(socket);
        throw;
    }
    platform::closeSocket(socket);
    return times;
}

// A bulk transfer on a connection of its own, running on its own thread until the object goes.
class BulkTransfer {
public:
    BulkTransfer(uint16_t port, Beside kind) {
        socket =
            kind == Beside::Download ? bench::startDownload(port, kEndless) : bench::connectLoopback(port);
        if (kind == Beside::Upload) {
            uint8_t header[9] = {'B'};
            for (int i = 0; i < 8; ++i)
                header[1 + i] = static_cast<uint8_t>(kEndless >> (56 - 8 * i));
            if (platform::sendAll(socket, header, sizeof header) != 0) {
                platform::closeSocket(socket);
                throw std::runtime_error("upload request failed");
            }
        }
        worker = std::thread([this, kind] { move(kind); });
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return moved >= kWarmBytes || failed; });
        if (failed) {
            lock.unlock();
            stop();
            throw std::runtime_error("the bulk transfer stopped");
        }
    }
    ~BulkTransfer() { stop(); }
    BulkTransfer(const BulkTransfer&) = delete;
    BulkTransfer& operator=(const BulkTransfer&) = delete;

private:
    void move(Beside kind) {
        std::vector<char> buffer(kBulkChunk, 'u');
        while (!stopping.load()) {
            uint32_t error = 0;
            const int done = kind == Beside::Download
                                 ? platform::receiveSome(socket, buffer.data(), buffer.size(), error)
                                 : (platform::sendAll(socket, buffer.data(), buffer.size()) == 0
                                        ? static_cast<int>(buffer.size())
                                        : -1);
            std::lock_guard lock(mutex);
            if (done <= 0) {
                failed = true;
                changed.notify_all();
                return;
            }
            moved += static_cast<uint64_t>(done);
            changed.notify_all();
        }
    }
    void stop() {
        stopping = true;
        // Ends a transfer blocked in its socket without closing the descriptor under it.
        platform::shutdownSocket(socket, platform::SocketShutdown::Both);
        if (worker.joinable())
            worker.join();
        platform::closeSocket(socket);
    }

    int socket = platform::kInvalidSocket;
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t moved = 0;
    bool failed = false;
};

struct PathLatency {
    std::string name;
    std::string failure;
    Percentiles alone;
    Percentiles download;
    Percentiles upload;
};

PathLatency measure(const std::string& name, const std::function<uint16_t()>& open, const Options& options) {
    PathLatency result;
    result.name = name;
    try {
        const uint16_t port = open();
        echoRoundTrips(port, 10); // the path's own connections are up
        result.alone = percentiles(echoRoundTrips(port, options.echoes));
        {
            BulkTransfer download(port, Beside::Download);
            result.download = percentiles(echoRoundTrips(port, options.echoes));
        }
        {
            BulkTransfer upload(port, Beside::Upload);
            result.upload = percentiles(echoRoundTrips(port, options.echoes));
        }
    } catch (const std::exception& error) {
        result.failure = error.what();
    }
    return result;
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--quick") {
            options.echoes = 500;
            continue;
        }
        if (argument != "--echoes" || i + 1 >= argc)
            return false;
        char* end = nullptr;
        const unsigned long value = std::strtoul(argv[++i], &end, 10);
        if (*end != '\0' || value < 100 || value > 1000000)
            return false;
        options.echoes = static_cast<int>(value);
    }
    return true;
}

void printTable(const std::vector<PathLatency>& paths, const Options& options) {
    std::printf("\nRound trip of a %zu-byte echo, microseconds, %d echoes each; beside a bulk download or "
                "upload on another connection of the same path\n\n",
                kEchoBytes, options.echoes);
    std::printf("%-34s %9s %9s %11s %11s %11s %11s\n", "path", "alone p50", "p99", "download p50", "p99",
                "upload p50", "p99");
    for (const PathLatency& path : paths) {
        if (!path.failure.empty()) {
            std::printf("%-34s failed: %s\n", path.name.c_str(), path.failure.c_str());
            continue;
        }
        std::printf("%-34s %9.0f %9.0f %11.0f %11.0f %11.0f %11.0f\n", path.name.c_str(), path.alone.p50,
                    path.alone.p99, path.download.p50, path.download.p99, path.upload.p50, path.upload.p99);
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--quick] [--echoes N]\n"
                     "  --echoes N  echoes per figure, 100 or more (default 3000; --quick: 500)\n",
                     argv[0]);
        return 2;
    }
    int result = 0;
    try {
        bench::BenchRun run("latency-bench");
        const std::vector<PathLatency> paths = bench::measureEveryPath<PathLatency>(
            run, [&](const std::string& name, const std::function<uint16_t()>& open) {
                return measure(name, open, options);
            });
        printTable(paths, options);
        for (const PathLatency& path : paths)
            result |= path.failure.empty() ? 0 : 1;
        if (result != 0)
            run.markFailed();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "TunnelLatencyBench: %s\n", error.what());
        result = 1;
    }
    return result;
}
