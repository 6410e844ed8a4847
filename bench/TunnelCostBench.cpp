// What one idle static resource costs the client: N fixed TCP tunnels and N fixed UDP tunnels are
// started on loopback (no connection is made, so no Access Point is needed) and the growth of this
// process's threads, descriptors, resident and virtual memory is divided by N. The figures size the
// largest configuration the client accepts.
//
//   TunnelCostBench
#include "base/objects/Reference.h"
#include "qrtp/tcp/QRTPTunnelTCP.h"
#include "qrtp/udp/QRTPTunnelUDP.h"

#include <arpa/inet.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Usage {
    long threads = 0;
    long descriptors = 0;
    long residentKb = 0;
    long virtualKb = 0;
};

long statusValue(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::atol(line.c_str() + key.size() + 1);
    return 0;
}

Usage usage() {
    Usage now;
    now.threads = statusValue("Threads");
    now.residentKb = statusValue("VmRSS");
    now.virtualKb = statusValue("VmSize");
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++now.descriptors;
    return now;
}

void printCost(const char* kind, const Usage& before, const Usage& after, int count) {
    std::printf("%-18s %10.2f %12.2f %14.1f %14.1f\n", kind,
                static_cast<double>(after.threads - before.threads) / count,
                static_cast<double>(after.descriptors - before.descriptors) / count,
                static_cast<double>(after.residentKb - before.residentKb) / count,
                static_cast<double>(after.virtualKb - before.virtualKb) / count);
}

template <class Make> void measure(const char* kind, int count, Make make) {
    std::vector<Reference<QRTPTunnel>> tunnels;
    const Usage before = usage();
    for (int i = 0; i < count; ++i) {
        Reference<QRTPTunnel> tunnel = make();
        tunnel->start();
        tunnels.push_back(tunnel);
    }
    printCost(kind, before, usage(), count);
    for (const Reference<QRTPTunnel>& tunnel : tunnels)
        tunnel->stop();
}

} // namespace

int main() {
    constexpr int count = 256;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    std::printf(
        "\nCost of one idle static resource (%d tunnels of each kind, open descriptors limit %llu)\n\n",
        count, static_cast<unsigned long long>(limit.rlim_cur));
    std::printf("%-18s %10s %12s %14s %14s\n", "tunnel", "threads", "descriptors", "resident KB",
                "virtual KB");
    measure("fixed TCP", count, [&] {
        return Reference<QRTPTunnel>(
            new QRTPTunnelTCP("ap.example", 443, "intranet.example", 80, loopback, 0));
    });
    measure("fixed UDP", count, [&] {
        return Reference<QRTPTunnel>(
            new QRTPTunnelUDP("ap.example", 443, "intranet.example", 53, loopback, 0));
    });
    return 0;
}
