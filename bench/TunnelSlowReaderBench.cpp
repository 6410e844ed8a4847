// One large download through our fixed TCP tunnel into a local program that reads at a fixed rate,
// far slower than the Access Point sends: the tunnel must keep what the reader has not taken yet
// (in memory up to the process's budget, then in its spill file) and hand over every byte in
// order, without cutting the connection. Every byte is checked against the sink's pattern. Reports
// whether the download completed and matched, the time and rate, the peak resident memory of this
// process (which runs the tunnel) and the most the tunnel held in memory and in its spill file.
//
//   TunnelSlowReaderBench [--quick] [--bytes N] [--rate-mbps N]
#include "BenchClient.h"
#include "BenchOptions.h"
#include "BenchRun.h"
#include "DownloadPattern.h"
#include "OurTunnelPath.h"
#include "TokenBucket.h"

#include "qrtp/tunnel/LocalOutputBudget.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kReadBytes = 256 * 1024;
// Reads wait for this many bytes of allowance: a few hundred wake-ups a second at 50 MB/s.
constexpr size_t kLeastRead = 128 * 1024;

struct Options {
    uint64_t bytes = 1ULL << 30;
    uint64_t rateMBps = 50;
};

struct Outcome {
    uint64_t received = 0;
    bool cut = false;
    std::string why; // when cut
    bool differs = false;
    uint64_t firstDifference = 0;
    double seconds = 0;
    uint64_t peakSpill = 0;
};

// Reads the patterned download of bytes from socket at rateMBps, checking each byte.
Outcome readPaced(int socket, const Options& options, std::chrono::steady_clock::time_point start) {
    const LocalOutputBudget& budget = LocalOutputBudget::process();
    bench::TokenBucket bucket(static_cast<double>(options.rateMBps) * 1e6, 2.0 * kReadBytes);
    std::vector<uint8_t> buffer(kReadBytes);
    std::vector<uint8_t> expected(kReadBytes);
    Outcome outcome;
    while (outcome.received < options.bytes) {
        const uint64_t left = options.bytes - outcome.received;
        const double allowed = bucket.await(static_cast<double>(std::min<uint64_t>(kLeastRead, left)));
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>({left, buffer.size(), static_cast<uint64_t>(allowed)}));
        uint32_t error = 0;
        const int got = platform::receiveSome(socket, buffer.data(), want, error);
        if (got <= 0) {
            outcome.cut = true;
            outcome.why =
                got == 0 ? "the tunnel closed the connection" : "receive error " + std::to_string(error);
            break;
        }
        bucket.take(got);
        const size_t size = static_cast<size_t>(got);
        if (!outcome.differs) {
            bench::fillDownloadPattern(outcome.received, expected.data(), size);
            const auto mismatch = std::mismatch(buffer.begin(), buffer.begin() + got, expected.begin());
            if (mismatch.first != buffer.begin() + got) {
                outcome.differs = true;
                outcome.firstDifference =
                    outcome.received + static_cast<uint64_t>(mismatch.first - buffer.begin());
            }
        }
        outcome.received += size;
        outcome.peakSpill = std::max(outcome.peakSpill, budget.diskInUse());
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome;
}

double mebibytes(uint64_t bytes) {
    return static_cast<double>(bytes) / (1 << 20);
}

void printOutcome(const Outcome& outcome, const Options& options, long rssBeforeKb, long peakRssKb) {
    const LocalOutputBudget& budget = LocalOutputBudget::process();
    std::printf(
        "\nA download of %llu bytes through our fixed TCP tunnel into a reader paced at %llu MB/s\n\n",
        static_cast<unsigned long long>(options.bytes), static_cast<unsigned long long>(options.rateMBps));
    std::printf("%-44s %s\n", "completed", outcome.cut ? ("no: " + outcome.why).c_str() : "yes");
    std::printf("%-44s %llu of %llu\n", "bytes received", static_cast<unsigned long long>(outcome.received),
                static_cast<unsigned long long>(options.bytes));
    if (outcome.differs)
        std::printf("%-44s no: first difference at byte %llu\n", "bytes match the pattern",
                    static_cast<unsigned long long>(outcome.firstDifference));
    else
        std::printf("%-44s yes\n", "bytes match the pattern");
    std::printf("%-44s %.2f\n", "seconds", outcome.seconds);
    std::printf("%-44s %.1f\n", "MB/s", static_cast<double>(outcome.received) / outcome.seconds / 1e6);
    std::printf("%-44s %.1f MiB (%.1f MiB before the download)\n", "peak resident memory of this process",
                peakRssKb / 1024.0, rssBeforeKb / 1024.0);
    const uint64_t peak = budget.peakMemory();
    const uint64_t over = peak > budget.memoryLimit() ? peak - budget.memoryLimit() : 0;
    std::printf("%-44s %.1f MiB of a %.0f MiB budget (%.1f KiB past it)\n", "most the tunnel held in memory",
                mebibytes(peak), mebibytes(budget.memoryLimit()), over / 1024.0);
    std::printf("%-44s %.1f MiB of a %.0f MiB budget\n", "most the spill file held",
                mebibytes(outcome.peakSpill), mebibytes(budget.diskLimit()));
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--quick") {
            options.bytes = 128ULL << 20;
            continue;
        }
        unsigned long long value = 0;
        if (!bench::positiveOptionValue(argc, argv, i, value))
            return false;
        if (argument == "--bytes")
            options.bytes = value;
        else if (argument == "--rate-mbps" && value <= 100000)
            options.rateMBps = value;
        else
            return false;
    }
    return true;
}

void usage(std::FILE* out, const char* program) {
    std::fprintf(out,
                 "usage: %s [--quick] [--bytes N] [--rate-mbps N]\n"
                 "  --bytes N      size of the download (default 1 GiB; --quick: 128 MiB)\n"
                 "  --rate-mbps N  the reader's pace in megabytes (10^6) per second (default 50)\n"
                 "Exits 1 when the download is cut or a byte differs from the pattern.\n",
                 program);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        usage(stdout, argv[0]);
        return 0;
    }
    if (!parseOptions(argc, argv, options)) {
        usage(stderr, argv[0]);
        return 2;
    }
    int result = 0;
    try {
        bench::BenchRun run("slow-reader-bench");
        try {
            bench::TestApProcess ap(run.apFolder(), run.sinkPort(), bench::ownExecutable());
            auto tunnel = std::make_unique<bench::OurTunnel>(ap.port(), run.sinkPort());
            bench::timeShortConnections(tunnel->port(), 3); // the tunnel's connection is up
            const long rssBeforeKb = bench::statusKilobytes("VmRSS");
            const auto start = std::chrono::steady_clock::now();
            const int socket = bench::startDownload(tunnel->port(), options.bytes, true);
            const Outcome outcome = readPaced(socket, options, start);
            platform::closeSocket(socket);
            printOutcome(outcome, options, rssBeforeKb, bench::statusKilobytes("VmHWM"));
            tunnel.reset(); // before the Access Point
            result = outcome.cut || outcome.differs ? 1 : 0;
        } catch (const bench::Unavailable& why) {
            std::printf("skipped: %s\n", why.what());
        } catch (const std::exception& error) {
            std::printf("failed: %s\n", error.what());
            result = 1;
        }
        if (result != 0)
            run.markFailed();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "TunnelSlowReaderBench: %s\n", error.what());
        result = 1;
    }
    return result;
}
