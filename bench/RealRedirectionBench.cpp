// Real redirection's cost, in the three networks of the end-to-end tests (RemoteNetworkBed): the
// driver daemon of the build in the client's network, the session controller as nobody with the
// controller group, and a server of the bench in the remote network (10.20.4.7:80) that answers each
// connection's 8-byte big-endian count with that many bytes and closes. Another user's client then
// reaches it through real redirection (the dynamic resource) and through the tunnel reached
// directly (the static resource's listener, 127.0.0.1:8088), one connection after the other:
// connections per second (one byte each), the median connection's time, and bulk megabytes per
// second (one connection). Root only.
//
// One user connecting one at a time faster than the daemon's per-user connect rate has a connect
// dropped each time his burst is spent, and the kernel tries it again only a second later: the
// redirected rate then shows that rate's cost, and the count of connects that waited a second or more
// says so. The second run lifts that rate, so that it shows what the redirected path itself costs.
// Goal: redirected connections reach at least half the rate of the direct ones (redirected_to_direct
// 0.5 or more); one user's connect rate caps the first run below it wherever the direct rate is over
// twice that rate.
#include "fixtures/ap/RemoteNetworkBed.h"
#include "fixtures/driver/zoclientd/ZoclientdProcess.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testnet::ThreeNetworks;

constexpr uid_t kController = 65534;
constexpr gid_t kControllerGroup = 4261;
constexpr uid_t kClient = 4262;
constexpr int kConnectMs = 5000;
constexpr int64_t kConnectionSeconds = 3;
constexpr uint64_t kBulkBytes = 256ull << 20;
// More connections than one at a time reach within kConnectionSeconds.
constexpr size_t kMostConnections = 1 << 16;
// A connect that took this long waited for the kernel to try it again.
constexpr int64_t kRetriedNs = 900000000;

int64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The bench's server in R: one connection at a time, on a thread that has entered R's network.
class CountServer {
public:
    explicit CountServer(pid_t remoteHolder) : wake(eventfd(0, EFD_CLOEXEC)) {
        thread = std::thread([this, remoteHolder] { serve(remoteHolder); });
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return state != 0; });
    }
    ~CountServer() {
        const uint64_t one = 1;
        (void)!write(wake, &one, sizeof one);
        thread.join();
        close(wake);
    }
    bool listening() const { return state == 1; }

private:
    void serve(pid_t remoteHolder) {
        const std::string path = "/proc/" + std::to_string(remoteHolder) + "/ns/net";
        const int ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const int listener =
            ns >= 0 && setns(ns, CLONE_NEWNET) == 0 ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(80);
        inet_pton(AF_INET, ThreeNetworks::kSpareAddress, &address.sin_addr);
        const bool bound = listener >= 0 &&
                           bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           listen(listener, 128) == 0;
        {
            std::lock_guard guard(mutex);
            state = bound ? 1 : 2;
        }
        changed.notify_all();
        std::vector<char> block(1 << 16, 'x');
        for (;;) {
            pollfd entries[2] = {{wake, POLLIN, 0}, {listener, POLLIN, 0}};
            if (!bound || poll(entries, 2, -1) < 0 || (entries[0].revents & POLLIN) != 0)
                break;
            const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                continue;
            unsigned char count[8] = {};
            size_t got = 0;
            for (ssize_t n = 1; got < sizeof count && n > 0; got += n > 0 ? static_cast<size_t>(n) : 0)
                n = read(peer, count + got, sizeof count - got);
            uint64_t left = 0;
            for (unsigned char byte : count)
                left = (left << 8) | byte;
            while (got == sizeof count && left > 0) {
                const ssize_t sent = write(peer, block.data(), std::min<uint64_t>(left, block.size()));
                if (sent <= 0)
                    break;
                left -= static_cast<uint64_t>(sent);
            }
            close(peer);
        }
        if (listener >= 0)
            close(listener);
        if (ns >= 0)
            close(ns);
    }

    int wake;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    int state = 0; // 1 listening, 2 failed
};

struct ClientResult {
    int64_t connections = 0;
    int64_t bytes = 0;
    int64_t nanoseconds = 0;
    int64_t medianNs = 0;
    int64_t retried = 0; // connections that took kRetriedNs or more
    int failure = 0;     // errno of the first failed step
};

// One connection asking for count bytes and reading them to the end; system calls only, since it
// runs in a child forked from a threaded process.
int64_t oneConnection(const sockaddr_in& target, uint64_t count, char* buffer, size_t size, int& failure) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        failure = errno;
        return -1;
    }
    int error = 0;
    socklen_t length = sizeof error;
    pollfd entry{s, POLLOUT, 0};
    if ((connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 &&
         errno != EINPROGRESS) ||
        poll(&entry, 1, kConnectMs) != 1 || getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
        error != 0) {
        failure = error != 0 ? error : ETIMEDOUT;
        close(s);
        return -1;
    }
    fcntl(s, F_SETFL, 0);
    unsigned char request[8];
    for (int i = 0; i < 8; ++i)
        request[i] = static_cast<unsigned char>(count >> (56 - 8 * i));
    int64_t total = 0;
    if (write(s, request, sizeof request) == sizeof request) {
        for (ssize_t n = read(s, buffer, size); n > 0; n = read(s, buffer, size))
            total += n;
    }
    close(s);
    if (static_cast<uint64_t>(total) != count) {
        failure = ECONNRESET;
        return -1;
    }
    return total;
}

// The client as another user: connections for a while (count 1), or one bulk connection.
ClientResult measure(const char* address, uint16_t port, bool bulk) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    inet_pton(AF_INET, address, &target.sin_addr);
    std::vector<char> buffer(1 << 20);
    std::vector<int64_t> times(kMostConnections);
    int ends[2] = {-1, -1};
    ClientResult result;
    if (pipe2(ends, O_CLOEXEC) != 0)
        return result;
    const pid_t child = fork();
    if (child == 0) {
        ClientResult own;
        if (setgroups(0, nullptr) != 0 || setresgid(kClient, kClient, kClient) != 0 ||
            setresuid(kClient, kClient, kClient) != 0)
            own.failure = EPERM;
        const int64_t start = nowNs();
        while (own.failure == 0) {
            const int64_t began = nowNs();
            const int64_t got =
                oneConnection(target, bulk ? kBulkBytes : 1, buffer.data(), buffer.size(), own.failure);
            if (got < 0)
                break;
            const int64_t ended = nowNs();
            if (ended - began >= kRetriedNs)
                ++own.retried;
            times[static_cast<size_t>(own.connections)] = ended - began;
            own.bytes += got;
            ++own.connections;
            if (bulk || ended - start >= kConnectionSeconds * 1000000000LL ||
                static_cast<size_t>(own.connections) == times.size())
                break;
        }
        own.nanoseconds = nowNs() - start;
        if (own.connections > 0) {
            const auto middle = times.begin() + own.connections / 2;
            std::nth_element(times.begin(), middle, times.begin() + own.connections);
            own.medianNs = *middle;
        }
        (void)!write(ends[1], &own, sizeof own);
        _exit(0);
    }
    close(ends[1]);
    if (child < 0 || read(ends[0], &result, sizeof result) != sizeof result)
        result.failure = EIO;
    close(ends[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return result;
}

void BM_RealRedirectionAgainstTheTunnelReachedDirectly(benchmark::State& state) {
    if (geteuid() != 0) {
        state.SkipWithError("needs root: network namespaces, the driver daemon and other users");
        return;
    }
    char folder[] = "/tmp/real-redirection-XXXXXX";
    if (mkdtemp(folder) == nullptr || chmod(folder, 0711) != 0) {
        state.SkipWithError("no folder");
        return;
    }
    setenv("AMBREL_ROOT", folder, 1);
    {
        endtoend::RemoteNetworkBed bed;
        std::string fault = bed.start(fs::path(folder) / "world");
        if (fault.empty())
            fault = bed.prepareController(kController);
        std::vector<std::string> arguments{"--group", std::to_string(kControllerGroup)};
        if (state.range(0) != 0)
            arguments.insert(arguments.end(), {"--limit", "connect-rate-per-owner=1048576"});
        drivertest::ZoclientdProcess daemon(arguments);
        CountServer server(bed.networks().remote().holder());
        std::unique_ptr<testnet::ProgramInNamespace> session;
        if (fault.empty() && (!daemon.ready() || !server.listening()))
            fault = "the daemon or the bench's server did not start";
        if (fault.empty()) {
            session = bed.startSession(kController, kControllerGroup);
            if (session->count("loaded ") == 0)
                fault = "the session did not load: " + session->log();
        }
        ClientResult results[4];
        for (auto _ : state) {
            if (!fault.empty())
                break;
            results[0] = measure("127.0.0.1", endtoend::RemoteNetworkBed::kStaticTunnelPort, false);
            results[1] = measure(ThreeNetworks::kSpareAddress, 80, false);
            results[2] = measure("127.0.0.1", endtoend::RemoteNetworkBed::kStaticTunnelPort, true);
            results[3] = measure(ThreeNetworks::kSpareAddress, 80, true);
        }
        const auto perSecond = [](const ClientResult& r, double amount) {
            return r.failure != 0 || r.nanoseconds == 0 ? 0.0
                                                        : amount / (static_cast<double>(r.nanoseconds) / 1e9);
        };
        if (fault.empty() && (results[0].failure != 0 || results[2].failure != 0))
            fault = std::string("the tunnel reached directly: ") +
                    std::strerror(results[0].failure != 0 ? results[0].failure : results[2].failure);
        if (!fault.empty()) {
            state.SkipWithError(fault.c_str());
        } else {
            state.counters["direct_conn_per_s"] =
                perSecond(results[0], static_cast<double>(results[0].connections));
            state.counters["redirected_conn_per_s"] =
                perSecond(results[1], static_cast<double>(results[1].connections));
            if (state.counters["direct_conn_per_s"] > 0)
                state.counters["redirected_to_direct"] =
                    state.counters["redirected_conn_per_s"] / state.counters["direct_conn_per_s"];
            state.counters["direct_median_ms"] = static_cast<double>(results[0].medianNs) / 1e6;
            state.counters["redirected_median_ms"] = static_cast<double>(results[1].medianNs) / 1e6;
            state.counters["redirected_retried"] = static_cast<double>(results[1].retried);
            state.counters["direct_MB_per_s"] =
                perSecond(results[2], static_cast<double>(results[2].bytes) / 1e6);
            state.counters["redirected_MB_per_s"] =
                perSecond(results[3], static_cast<double>(results[3].bytes) / 1e6);
            // A redirected path that fails is said, beside what the direct one measured.
            if (results[1].failure != 0 || results[3].failure != 0)
                state.SetLabel(std::string("redirected: ") + std::strerror(results[1].failure != 0
                                                                               ? results[1].failure
                                                                               : results[3].failure));
        }
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_RealRedirectionAgainstTheTunnelReachedDirectly)
    ->ArgName("per_user_rate_lifted")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
