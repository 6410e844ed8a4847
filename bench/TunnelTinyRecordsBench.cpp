// Downloads through our fixed TCP tunnel from a test Access Point that sends every byte as a TLS
// record of its own: many flows at once, each of a modest size, so that the client's work per
// record (not per byte) and its fairness among the flows decide the time. The figure is the median
// of several rounds; the same downloads with full-sized records are the reference.
//
//   TunnelTinyRecordsBench [--quick] [--rounds N]
#include "BenchClient.h"
#include "BenchRun.h"
#include "OurTunnelPath.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFlows = 32;
constexpr uint64_t kBytesEach = 128 * 1024;
constexpr int kStallMs = 60000;

struct Options {
    int rounds = 3;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Median seconds of the downloads through a tunnel to a testap sending at most recordBytes per TLS
// record (0: full records).
double secondsWithRecords(bench::BenchRun& run, int recordBytes, const Options& options) {
    std::vector<std::string> extra;
    if (recordBytes > 0)
        extra = {"--record-bytes", std::to_string(recordBytes)};
    bench::TestApProcess ap(run.apFolder(), run.sinkPort(), bench::ownExecutable(), extra);
    auto tunnel = std::make_unique<bench::OurTunnel>(ap.port(), run.sinkPort());
    bench::timeShortConnections(tunnel->port(), 3); // the tunnel's connection is up
    std::vector<double> seconds;
    for (int round = 0; round < options.rounds; ++round)
        seconds.push_back(bench::timeParallelDownloads(tunnel->port(), kFlows, kBytesEach, kStallMs));
    tunnel.reset(); // before the Access Point
    return median(seconds);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    bool good = true;
    for (int i = 1; i < argc && good; ++i) {
        const std::string argument = argv[i];
        if (argument == "--quick") {
            options.rounds = 1;
            continue;
        }
        char* end = nullptr;
        const long value = argument == "--rounds" && i + 1 < argc ? std::strtol(argv[++i], &end, 10) : 0;
        good = value > 0 && value <= 100 && *end == '\0';
        options.rounds = static_cast<int>(value);
    }
    if (!good) {
        std::fprintf(
            stderr,
            "usage: %s [--quick] [--rounds N]\n"
            "  --rounds N  rounds of the downloads; the figures are medians (default 3; --quick: 1)\n",
            argv[0]);
        return 2;
    }
    int result = 0;
    try {
        bench::BenchRun run("tiny-records-bench");
        std::printf(
            "\n%d downloads of %llu bytes at once through our fixed TCP tunnel; median of %d round%s\n\n",
            kFlows, static_cast<unsigned long long>(kBytesEach), options.rounds,
            options.rounds == 1 ? "" : "s");
        std::printf("%-40s %10s %10s\n", "Access Point's TLS records", "seconds", "MB/s");
        for (int recordBytes : {0, 1}) {
            const std::string label = recordBytes == 0 ? "full (up to 16384 bytes)" : "one byte each";
            try {
                const double seconds = secondsWithRecords(run, recordBytes, options);
                std::printf("%-40s %10.2f %10.2f\n", label.c_str(), seconds,
                            kFlows * kBytesEach / seconds / 1e6);
            } catch (const bench::Unavailable& why) {
                std::printf("%-40s skipped: %s\n", label.c_str(), why.what());
            } catch (const std::exception& error) {
                std::printf("%-40s failed: %s\n", label.c_str(), error.what());
                result = 1;
            }
        }
        if (result != 0)
            run.markFailed();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "TunnelTinyRecordsBench: %s\n", error.what());
        result = 1;
    }
    return result;
}
