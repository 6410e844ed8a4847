// CPU the client uses while its tunnels idle: each kind of tunnel is started against a testap
// process, brought to its idle state, and the CPU seconds of this process (user + system) over a
// few seconds of the real clock are counted; then all kinds together. A thread that polls with a
// time-out of 0 shows as a whole second per second.
//
//   TunnelIdleCpuBench [--seconds N]
#include "BenchRun.h"
#include "BenchTunnelKinds.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Past the reverse tunnel's retry time: a deadline that passed must not leave a wait at 0.
constexpr auto kSettle = std::chrono::milliseconds(QRTPTunnelReversed::RETRY_MS + 500);

double idleCpuSeconds(int seconds) {
    std::this_thread::sleep_for(kSettle);
    const double before = bench::processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return bench::processCpuSeconds() - before;
}

void printLine(const std::string& name, double cpu, int seconds) {
    std::printf("%-40s %12.4f %14.3f\n", name.c_str(), cpu, 1000.0 * cpu / seconds);
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 5;
    if (argc == 3 && std::strcmp(argv[1], "--seconds") == 0 && std::atoi(argv[2]) > 0) {
        seconds = std::atoi(argv[2]);
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--seconds N]   (idle seconds per kind, default 5)\n", argv[0]);
        return 2;
    }
    int result = 0;
    try {
        bench::BenchRun run("idle-bench");
        bench::TestApProcess ap(run.apFolder(), run.sinkPort(), bench::ownExecutable());
        std::printf(
            "\nClient CPU while tunnels idle (%d s of the real clock each, after %lld ms to settle)\n\n",
            seconds, static_cast<long long>(kSettle.count()));
        std::printf("%-40s %12s %14s\n", "tunnel kind", "CPU s", "CPU ms per s");
        printLine("nothing started", idleCpuSeconds(seconds), seconds);
        std::vector<std::vector<std::shared_ptr<void>>> all;
        for (const bench::TunnelKind& kind : bench::tunnelKinds()) {
            try {
                std::vector<std::shared_ptr<void>> running = kind.start(ap.port(), run.sinkPort());
                printLine(kind.name, idleCpuSeconds(seconds), seconds);
            } catch (const std::exception& error) {
                std::printf("%-40s failed: %s\n", kind.name.c_str(), error.what());
                result = 1;
            }
        }
        try {
            for (const bench::TunnelKind& kind : bench::tunnelKinds())
                all.push_back(kind.start(ap.port(), run.sinkPort()));
            printLine("every kind at once", idleCpuSeconds(seconds), seconds);
        } catch (const std::exception& error) {
            std::printf("%-40s failed: %s\n", "every kind at once", error.what());
            result = 1;
        }
        while (!all.empty())
            all.pop_back();
        if (result != 0)
            run.markFailed();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "TunnelIdleCpuBench: %s\n", error.what());
        result = 1;
    }
    return result;
}
