// Ten downloads at once through each path, alone and then beside one stuck local reader (a
// connection that asked for data and never reads it): how much the others lose to it. Our tunnel
// carries every connection over one TLS connection, so a reader that stops must not stop the rest,
// and ten readers together should move about what one alone moves over it: each round also times
// one download of the ten's bytes together, so the ratio compares figures of the same moments.
// They take turns over several rounds and each figure is the median of its rounds: one run of
// each varies more than what is measured.
//
//   TunnelFairnessBench [--quick] [--bytes N] [--settle-ms N] [--rounds N] [--ours-only]
#include "BenchClient.h"
#include "BenchOptions.h"
#include "BenchProcess.h"
#include "BenchRun.h"
#include "EveryPath.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kBusyConnections = 10;
constexpr uint64_t kStuckBytes = 1ULL << 40; // more than any path holds
constexpr int kStallMs = 20000;              // the others count as stopped after this

struct Options {
    uint64_t bytesEach = 128ULL << 20;
    int settleMs = 1000;
    int rounds = 5;
    bool oursOnly = false; // the other paths are left out (to profile ours)
};

struct Fairness {
    std::string name;
    std::string failure;
    double one = 0;    // MB/s of one download of the ten's bytes, median
    double alone = 0;  // MB/s of the ten together, median
    double beside = 0; // the same beside the stuck reader, median
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double megabytesPerSecond(uint16_t port, uint64_t bytesEach) {
    return kBusyConnections * bytesEach /
           bench::timeParallelDownloads(port, kBusyConnections, bytesEach, kStallMs) / 1e6;
}

Fairness measure(const std::string& name, const std::function<uint16_t()>& open, const Options& options) {
    Fairness result;
    result.name = name;
    try {
        const uint16_t port = open();
        bench::timeShortConnections(port, 3); // the path's own connections are up
        std::vector<double> one;
        std::vector<double> alone;
        std::vector<double> beside;
        for (int round = 0; round < options.rounds; ++round) {
            const uint64_t together = kBusyConnections * options.bytesEach;
            one.push_back(together / bench::timeParallelDownloads(port, 1, together, kStallMs) / 1e6);
            alone.push_back(megabytesPerSecond(port, options.bytesEach));
            const int stuck = bench::startDownload(port, kStuckBytes);
            // Time for the stuck download to fill whatever the path holds for it.
            std::this_thread::sleep_for(std::chrono::milliseconds(options.settleMs));
            try {
                beside.push_back(megabytesPerSecond(port, options.bytesEach));
            } catch (...) {
                platform::closeSocket(stuck);
                throw;
            }
            platform::closeSocket(stuck);
        }
        result.one = median(one);
        result.alone = median(alone);
        result.beside = median(beside);
    } catch (const std::exception& error) {
        result.failure = error.what();
    }
    return result;
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--quick") {
            options.bytesEach = 16ULL << 20;
            options.rounds = 1;
            continue;
        }
        if (argument == "--ours-only") {
            options.oursOnly = true;
            continue;
        }
        unsigned long long value = 0;
        if (!bench::positiveOptionValue(argc, argv, i, value))
            return false;
        if (argument == "--bytes")
            options.bytesEach = value;
        else if (argument == "--settle-ms" && value < 60000)
            options.settleMs = static_cast<int>(value);
        else if (argument == "--rounds" && value <= 100)
            options.rounds = static_cast<int>(value);
        else
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(
            stderr,
            "usage: %s [--quick] [--bytes N] [--settle-ms N] [--rounds N] [--ours-only]\n"
            "  --bytes N      download of each of the ten connections (default 128 MiB; --quick: 16 MiB)\n"
            "  --settle-ms N  wait after the stuck reader asked for its data (default 1000)\n"
            "  --rounds N     turns of one, alone and beside; the figures are medians (default 5; --quick: "
            "1)\n"
            "  --ours-only    only our tunnel's path, without the others (to profile it)\n",
            argv[0]);
        return 2;
    }
    int result = 0;
    try {
        bench::BenchRun run("fairness-bench");
        const std::vector<Fairness> paths = bench::measureEveryPath<Fairness>(
            run,
            [&](const std::string& name, const std::function<uint16_t()>& open) {
                return measure(name, open, options);
            },
            options.oursOnly);
        std::printf(
            "\nTen downloads of %llu bytes each at once, alone and beside one stuck local reader, and "
            "one download of their bytes together (one); median of %d rounds\n\n",
            static_cast<unsigned long long>(options.bytesEach), options.rounds);
        std::printf("%-34s %12s %14s %9s %14s %10s\n", "path", "one MB/s", "alone MB/s", "ten/one",
                    "beside MB/s", "change");
        for (const Fairness& path : paths) {
            if (!path.failure.empty()) {
                std::printf("%-34s failed: %s\n", path.name.c_str(), path.failure.c_str());
                result = 1;
                continue;
            }
            std::printf("%-34s %12.1f %14.1f %9.3f %14.1f %9.1f%%\n", path.name.c_str(), path.one, path.alone,
                        path.alone / path.one, path.beside, 100.0 * (path.beside - path.alone) / path.alone);
        }
        if (result != 0)
            run.markFailed();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "TunnelFairnessBench: %s\n", error.what());
        result = 1;
    }
    return result;
}
