// Throughput of our fixed TCP tunnel beside the paths a user could take instead, in one run on
// loopback: direct TCP to the sink (the limit), a stunnel TLS relay pair, and our tunnel through
// the test Access Point (a separate testap process, so this process is only the client). Each path
// carries the same bulk transfer and then the same series of short connections. Then the peak
// resident memory of a fresh client process holding many idle tunnelled connections, and its peak
// with as many busy ones (each downloading at once).
//
// The paths take turns, over several rounds, each round starting with the next path, and each
// figure is the median of its rounds: a machine whose load changes during the run then weighs on
// every path alike.
//
//   TunnelThroughputBench [--quick] [--rounds N] [--bytes N] [--connections N] [--idle N] [--busy-bytes N]
//                         [--ours-only]
#include "BenchClient.h"
#include "BenchProcess.h"
#include "BenchRun.h"
#include "StunnelPair.h"

#include "OurTunnelPath.h"

#include "qrtp/engine/QRTPSendQueue.h"
#include "qrtp/record/QRTPRecordStream.h"
#include "qrtp/tunnel/LocalOutputBudget.h"
#include "qrtp/tunnel/LocalOutputBuffer.h"
#include "qrtp/tunnel/OutputBlockPool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr int kWarmUpConnections = 10;

struct Options {
    uint64_t bytes = 1ULL << 30;
    int connections = 2000;
    int rounds = 3;
    int idleConnections = 1000;
    // Download of each connection of the busy memory figure.
    uint64_t busyBytes = 4ULL << 20;
    // Set in a child started for the memory figure: how many connections it opens.
    std::optional<int> memoryChild;
    bool busyChild = false; // its connections download busyBytes each instead of idling
    bool oursOnly = false;  // the other paths are left out (to profile ours)
    uint16_t apPort = 0;
    uint16_t sinkPort = 0;
};

bool parseNumber(const char* text, uint64_t& out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0')
        return false;
    out = value;
    return true;
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        uint64_t value = 0;
        if (argument == "--quick") {
            options.bytes = 64ULL << 20;
            options.connections = 200;
            options.rounds = 1;
            options.busyBytes = 1ULL << 20;
            continue;
        }
        if (argument == "--ours-only") {
            options.oursOnly = true;
            continue;
        }
        if (argument == "--busy") {
            options.busyChild = true;
            continue;
        }
        if (i + 1 >= argc || !parseNumber(argv[i + 1], value))
            return false;
        ++i;
        if (argument == "--bytes" && value > 0)
            options.bytes = value;
        else if (argument == "--connections" && value > 0 && value <= 1000000)
            options.connections = static_cast<int>(value);
        else if (argument == "--rounds" && value > 0 && value <= 100)
            options.rounds = static_cast<int>(value);
        else if (argument == "--idle" && value <= 10000)
            options.idleConnections = static_cast<int>(value);
        else if (argument == "--busy-bytes" && value > 0)
            options.busyBytes = value;
        else if (argument == "--memory-child" && value <= 10000)
            options.memoryChild = static_cast<int>(value);
        else if (argument == "--ap-port" && value > 0 && value <= 65535)
            options.apPort = static_cast<uint16_t>(value);
        else if (argument == "--sink-port" && value > 0 && value <= 65535)
            options.sinkPort = static_cast<uint16_t>(value);
        else
            return false;
    }
    return true;
}

struct PathResult {
    std::string name;
    uint16_t port = 0;
    std::string skipped; // why the path did not run; "" when it ran
    bool failed = false;
    std::vector<double> megabytesPerSecond; // one per round
    std::vector<double> connectionsPerSecond;
};

PathResult readyPath(const std::string& name, uint16_t port) {
    PathResult result;
    result.name = name;
    result.port = port;
    return result;
}

PathResult skippedPath(const std::string& name, const std::string& why) {
    PathResult result;
    result.name = name;
    result.skipped = "skipped: " + why;
    return result;
}

void markFailed(PathResult& path, const std::exception& error) {
    path.failed = true;
    path.skipped = std::string("failed: ") + error.what();
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Every path that runs takes its turn: first the bulk transfers, then the short connections.
void measureRounds(std::vector<PathResult>& paths, const Options& options) {
    for (PathResult& path : paths) {
        if (!path.skipped.empty())
            continue;
        try {
            // Opens whatever the path opens on first use (the relay's or the tunnel's TLS connection).
            bench::timeShortConnections(path.port, kWarmUpConnections);
        } catch (const std::exception& error) {
            markFailed(path, error);
        }
    }
    for (int round = 0; round < options.rounds; ++round) {
        for (bool bulk : {true, false}) {
            // Each round starts with another path: the one that follows another does not always
            // find the machine as that one left it.
            for (size_t turn = 0; turn < paths.size(); ++turn) {
                PathResult& path = paths[(turn + static_cast<size_t>(round)) % paths.size()];
                if (!path.skipped.empty())
                    continue;
                try {
                    if (bulk)
                        path.megabytesPerSecond.push_back(
                            options.bytes / bench::timeBulkTransfer(path.port, options.bytes, kChunk) / 1e6);
                    else
                        path.connectionsPerSecond.push_back(
                            options.connections /
                            bench::timeShortConnections(path.port, options.connections));
                } catch (const std::exception& error) {
                    markFailed(path, error);
                }
            }
        }
    }
}

void printTable(const std::vector<PathResult>& paths, const Options& options) {
    std::printf("\nTunnel throughput on loopback: bulk %llu bytes in %zu-byte writes; %d short connections "
                "(connect, 1 byte each way, close) one after the other; median of %d round%s, the paths "
                "taking turns\n\n",
                static_cast<unsigned long long>(options.bytes), kChunk, options.connections, options.rounds,
                options.rounds == 1 ? "" : "s");
    std::printf("%-34s %12s %15s\n", "path", "MB/s", "connections/s");
    for (const PathResult& path : paths) {
        if (path.skipped.empty())
            std::printf("%-34s %12.1f %15.1f\n", path.name.c_str(), median(path.megabytesPerSecond),
                        median(path.connectionsPerSecond));
        else
            std::printf("%-34s %s\n", path.name.c_str(), path.skipped.c_str());
    }
    const PathResult& direct = paths[0];
    const PathResult& relay = paths[1];
    const PathResult& ours = paths[2];
    auto ratio = [&](const char* label, const PathResult& other) {
        if (!ours.skipped.empty() || !other.skipped.empty()) {
            std::printf("%-34s %s\n", label, "n/a");
            return;
        }
        std::printf("%-34s %12.3f %15.3f\n", label,
                    median(ours.megabytesPerSecond) / median(other.megabytesPerSecond),
                    median(ours.connectionsPerSecond) / median(other.connectionsPerSecond));
    };
    ratio("ours/stunnel", relay);
    ratio("ours/direct", direct);
}

using bench::statusKilobytes;

// The memory child: a fresh process that starts the tunnel, opens the connections and reports its
// memory. Idle: one byte echoed on each (so the Access Point and the sink hold them all). Busy:
// each downloads busyBytes, all at once, read to the end.
int runMemoryChild(const Options& options) {
    bench::raiseDescriptorLimit();
    try {
        bench::TlsLibrary tls;
        bench::OurTunnel tunnel(options.apPort, options.sinkPort);
        if (options.busyChild) {
            bench::drainDownloads(
                bench::startDownloadsTogether(tunnel.port(), *options.memoryChild, options.busyBytes),
                options.busyBytes);
            std::printf("VmHWM %ld VmRSS %ld\n", statusKilobytes("VmHWM"), statusKilobytes("VmRSS"));
        } else {
            const std::vector<int> sockets =
                bench::openEchoedConnections(tunnel.port(), *options.memoryChild);
            std::printf("VmHWM %ld VmRSS %ld\n", statusKilobytes("VmHWM"), statusKilobytes("VmRSS"));
            for (int socket : sockets)
                platform::closeSocket(socket);
        }
        std::fflush(stdout);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "memory child: %s\n", error.what());
        return 1;
    }
    return 0;
}

struct MemoryFigure {
    int connections = 0;
    bool busy = false;
    long peakKilobytes = -1;
    long residentKilobytes = -1;
    std::string failure;
};

MemoryFigure measureMemory(const std::string& root, int connections, bool busy, const Options& options,
                           uint16_t apPort, uint16_t sinkPort) {
    MemoryFigure figure;
    figure.connections = connections;
    figure.busy = busy;
    const std::string stem = root + "/memory-" + std::to_string(connections) + (busy ? "-busy" : "");
    try {
        std::vector<std::string> arguments{
            bench::ownExecutable(),           "--memory-child", std::to_string(connections), "--ap-port",
            std::to_string(apPort),           "--sink-port",    std::to_string(sinkPort),    "--busy-bytes",
            std::to_string(options.busyBytes)};
        if (busy)
            arguments.push_back("--busy");
        bench::BenchProcess child(arguments, stem + ".log", stem + ".out");
        int code = 0;
        if (!child.waitForExit(300000, code))
            throw std::runtime_error("did not end within 300 s");
        std::ifstream output(stem + ".out");
        std::string peakLabel;
        std::string residentLabel;
        if (code != 0 ||
            !(output >> peakLabel >> figure.peakKilobytes >> residentLabel >> figure.residentKilobytes))
            throw std::runtime_error("exit " + std::to_string(code) + ", see " + stem + ".log");
    } catch (const std::exception& error) {
        figure.failure = error.what();
    }
    return figure;
}

void printMemory(const std::vector<MemoryFigure>& memory) {
    std::printf(
        "\nClient process memory (fresh process: tunnel started, N connections open; idle: one byte echoed "
        "on each; busy: each downloading at once)\n");
    std::printf("%-34s %12s %15s\n", "tunnelled connections", "VmHWM kB", "VmRSS kB");
    for (const MemoryFigure& figure : memory) {
        const std::string label = std::to_string(figure.connections) + (figure.busy ? " busy" : " idle");
        if (figure.failure.empty())
            std::printf("%-34s %12ld %15ld\n", label.c_str(), figure.peakKilobytes, figure.residentKilobytes);
        else
            std::printf("%-34s failed: %s\n", label.c_str(), figure.failure.c_str());
    }
    const MemoryFigure& one = memory[1];
    const MemoryFigure& many = memory[2];
    if (one.failure.empty() && many.failure.empty() && many.connections > 1)
        std::printf("%-34s %12.1f %15.1f\n", "kB per further idle connection",
                    double(many.peakKilobytes - one.peakKilobytes) / (many.connections - 1),
                    double(many.residentKilobytes - one.residentKilobytes) / (many.connections - 1));
    // What busy connections may add to the idle ones: the budget for unread bytes and the record the
    // engine appends past it; per connection three blocks partly used and a refill past the budget;
    // the blocks kept for reuse and the engine's send queue.
    const MemoryFigure& busy = memory[3];
    if (many.failure.empty() && busy.failure.empty()) {
        const uint64_t perConnection =
            3 * OutputBlockPool::BLOCK_BYTES + LocalOutputBuffer::TIGHT_REFILL_BYTES;
        const uint64_t bound =
            LocalOutputBudget::process().memoryLimit() + QRTPRecordStream::MAX_CHANNEL_PAYLOAD +
            static_cast<uint64_t>(busy.connections) * perConnection +
            OutputBlockPool::DEFAULT_IDLE_BLOCKS * OutputBlockPool::BLOCK_BYTES + QRTPSendQueue::kBound;
        std::printf("%-34s %12ld %15s (idle + budget + %llu kB per connection + kept blocks + send queue)\n",
                    "bound of the busy figure", many.peakKilobytes + static_cast<long>(bound / 1024), "",
                    static_cast<unsigned long long>(perConnection / 1024));
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (help || !parseOptions(argc, argv, options)) {
        std::fprintf(
            help ? stdout : stderr,
            "usage: %s [--quick] [--rounds N] [--bytes N] [--connections N] [--idle N] [--busy-bytes N] "
            "[--ours-only]\n"
            "  --rounds N       turns of every path; the figures are medians (default 3; --quick: 1)\n"
            "  --bytes N        bulk transfer per path (default 1 GiB; --quick: 64 MiB)\n"
            "  --connections N  short connections per path (default 2000; --quick: 200)\n"
            "  --idle N         tunnelled connections of the memory figures (default 1000)\n"
            "  --busy-bytes N   download of each busy connection (default 4 MiB; --quick: 1 MiB)\n"
            "  --ours-only      only our tunnel's path, without the others (to profile it)\n",
            argv[0]);
        return help ? 0 : 2;
    }
    if (options.memoryChild)
        return runMemoryChild(options);
    int result = 0;
    try {
        bench::BenchRun run("tunnel-bench");
        try {
            std::vector<PathResult> paths;
            std::unique_ptr<bench::StunnelPair> relay;
            if (options.oursOnly) {
                paths.push_back(skippedPath("direct TCP", "--ours-only"));
                paths.push_back(skippedPath("stunnel client+server (TLS)", "--ours-only"));
            } else {
                paths.push_back(readyPath("direct TCP", run.sinkPort()));
            }
            if (!options.oursOnly)
                try {
                    relay = std::make_unique<bench::StunnelPair>(run.root(), run.caFile(),
                                                                 run.serverFiles().chainFile,
                                                                 run.serverFiles().keyFile, run.sinkPort());
                    paths.push_back(readyPath("stunnel client+server (TLS)", relay->port()));
                } catch (const std::exception& error) {
                    paths.push_back(skippedPath("stunnel client+server (TLS)", error.what()));
                }
            const std::string ours = "our fixed TCP tunnel via testap";
            std::unique_ptr<bench::TestApProcess> ap;
            std::unique_ptr<bench::OurTunnel> tunnel;
            try {
                ap = std::make_unique<bench::TestApProcess>(run.apFolder(), run.sinkPort(),
                                                            bench::ownExecutable());
                tunnel = std::make_unique<bench::OurTunnel>(ap->port(), run.sinkPort());
                paths.push_back(readyPath(ours, tunnel->port()));
            } catch (const bench::Unavailable& why) {
                paths.push_back(skippedPath(ours, why.what()));
            } catch (const std::exception& error) {
                PathResult failed = readyPath(ours, 0);
                markFailed(failed, error);
                paths.push_back(failed);
            }
            measureRounds(paths, options);
            relay.reset();
            tunnel.reset();
            std::vector<MemoryFigure> memory;
            if (ap) {
                // The tunnel alone; with its connection to the Access Point; then the many, idle and busy.
                for (int connections : {0, 1, options.idleConnections})
                    memory.push_back(
                        measureMemory(run.root(), connections, false, options, ap->port(), run.sinkPort()));
                memory.push_back(measureMemory(run.root(), options.idleConnections, true, options, ap->port(),
                                               run.sinkPort()));
            }
            printTable(paths, options);
            if (!memory.empty())
                printMemory(memory);
            else
                std::printf("\nClient process memory: skipped (our tunnel did not run)\n");
            for (const MemoryFigure& figure : memory)
                result |= figure.failure.empty() ? 0 : 1;
            for (const PathResult& path : paths)
                result |= path.failed ? 1 : 0;
        } catch (...) {
            run.markFailed();
            throw;
        }
        if (result != 0)
            run.markFailed();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "TunnelThroughputBench: %s\n", error.what());
        result = 1;
    }
    return result;
}
