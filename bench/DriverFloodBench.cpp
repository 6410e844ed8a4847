// One user's floods against another user, through the driver daemon of the build in a network
// namespace of the bench's own, its controller (the bench) letting every connection and datagram
// go as it is.
// - Connects: nobody makes 20,000 non-blocking connects to a destination that drops them and holds
//   them; meanwhile another user connects every 100 ms to a listener of the bench that writes one
//   byte: the slowest of those connections (connect to first byte), how many failed, and the rate
//   at which the flood's connections past its share were refused.
// - Datagrams: nobody's 1,000 sockets in four processes send without pause to a caught destination;
//   meanwhile another user's query to a caught destination, answered by the bench, every 100 ms: the
//   slowest answer and how many got none within 1 s.
// - Connects without pause: four processes of nobody connect and close, as fast as they can, to the
//   bench's listener for 20 s; another user's connection every 100 ms as above.
// - The relay at its reserve: nobody's connections to a listener of the bench that keeps them fill
//   the daemon's descriptors (a limit of 20,000, or 524,288 which the daemon bounds) and more come
//   without pause; another user's connection every 100 ms as above.
// - A huge program: nobody's copy of python3 made a sparse file of 20 GB connects every 2 s while the
//   controller fetches requests with their images, as when a rule names programs.
// - Connects handed away: nobody holds 19,000 idle sockets in one process and hands each of 100
//   connects a second to another process of his, which closes it at once or never reads it.
// Each says whether it met the goal: another user's every connection or query answered within 1 s,
// none failed.
// Root only. Built beside the tests (-DAMBREL_BENCH=ON on a build with tests): it uses their fixtures.
#include "driver/common/AddressMapping.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/PolicyProcessImage.h"
#include "fixtures/driver/control/PolicyController.h"
#include "fixtures/driver/zoclientd/ZoclientdProcess.h"
#include "platform/device/SocketDeviceIo.h"

#include "FloodBasics.h"
#include "HandedAwayConnects.h"
#include "SparseProgramConnects.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace floodbench;

constexpr gid_t kControllerGroup = 4263;
constexpr uint16_t kKeepingPort = 82;             // connections there are kept open
constexpr uint32_t kDroppingAddress = 0x0A1E0002; // 10.30.0.2: connects there vanish
constexpr uint32_t kCaughtAddress = 0x0A630036;   // 10.99.0.54: datagrams there are caught
constexpr uint16_t kCaughtPort = 5300;
constexpr int kFloodConnects = 20000;
constexpr int kFloodSockets = 1000;
constexpr int kFloodProcesses = 4;
constexpr int64_t kFloodMs = 20000;
constexpr int64_t kGoalMs = 1000;
constexpr int kProbeEveryMs = 100;
constexpr int kProbeLimitMs = 5000;

// What `body` measures in a child of another user, in milliseconds, -1 when it failed. System
// calls only in `body`: the parent has threads. The child holds only its result's pipe, as another
// user's program would hold none of the bench's: what it inherited (the kept connections) would
// make the daemon's look-up of its socket read thousands of descriptors.
template <typename Body> int64_t inChildOfAnotherUser(const Body& body) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        constexpr int kResult = 3;
        if (dup2(ends[1], kResult) != kResult || close_range(kResult + 1, ~0U, 0) != 0)
            _exit(1);
        const int64_t took = becomeUser(kOther) ? body() : -1;
        (void)!write(kResult, &took, sizeof took);
        _exit(0);
    }
    close(ends[1]);
    int64_t took = -1;
    if (child < 0 || read(ends[0], &took, sizeof took) != sizeof took)
        took = -1;
    close(ends[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return took;
}

// One connection to the bench's listener, until its byte.
int64_t probeConnection() {
    return inChildOfAnotherUser([] {
        const int64_t start = nowMs();
        const sockaddr_in to = addressOf(kListenAddress, kListenPort);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        pollfd entry{fd, POLLIN, 0};
        char byte = 0;
        const bool got =
            fd >= 0 &&
            (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS) &&
            poll(&entry, 1, kProbeLimitMs) == 1 && recv(fd, &byte, 1, 0) == 1;
        return got ? nowMs() - start : -1;
    });
}

// One query to the caught destination, answered by the bench within a second.
int64_t probeDatagram() {
    return inChildOfAnotherUser([] {
        const int64_t start = nowMs();
        const sockaddr_in to = addressOf(kCaughtAddress, kCaughtPort);
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        char byte = 'q';
        pollfd entry{fd, POLLIN, 0};
        const bool got = fd >= 0 &&
                         sendto(fd, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 1 &&
                         poll(&entry, 1, 1000) == 1 && recv(fd, &byte, 1, 0) == 1;
        return got ? nowMs() - start : -1;
    });
}

// What a flooding child reports when it ends.
struct FloodReport {
    int64_t sentMs = 0;    // how long its connects took
    int refused = 0;       // its connections reset
    int64_t refusedMs = 0; // from its first connect until the last reset seen
    int failure = 0;
};

// A process of nobody's connect flood: `count` connects, held until the stop pipe's write end
// (`stopWriter`, closed here) closes.
pid_t connectFlood(int count, int report, int stop, int stopWriter) {
    const pid_t child = fork();
    if (child != 0)
        return child;
    close(stopWriter);
    FloodReport result;
    rlimit room{};
    getrlimit(RLIMIT_NOFILE, &room);
    room.rlim_cur = std::min<rlim_t>(room.rlim_max, static_cast<rlim_t>(count) + 64);
    if (setrlimit(RLIMIT_NOFILE, &room) != 0 || !becomeUser(kFlooder))
        result.failure = EPERM;
    std::vector<pollfd> held;
    held.reserve(static_cast<size_t>(count));
    const int64_t start = nowMs();
    const sockaddr_in to = addressOf(kDroppingAddress, kListenPort);
    for (int index = 0; index < count && result.failure == 0; ++index) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0 ||
            (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS))
            result.failure = errno;
        else
            held.push_back({fd, POLLIN, 0});
    }
    result.sentMs = nowMs() - start;
    // Resets as they come, until none came for three seconds or the bench stops the flood.
    int64_t lastReset = start;
    pollfd stopped{stop, POLLIN, 0};
    while (result.failure == 0 && nowMs() - lastReset < 3000 && poll(&stopped, 1, 0) == 0) {
        poll(held.data(), held.size(), 200);
        for (pollfd& entry : held) {
            if (entry.fd >= 0 && (entry.revents & (POLLERR | POLLHUP)) != 0) {
                ++result.refused;
                lastReset = nowMs();
                entry.fd = -entry.fd - 1;
            }
        }
    }
    result.refusedMs = lastReset - start;
    (void)!write(report, &result, sizeof result);
    char byte = 0;
    (void)!read(stop, &byte, 1);
    _exit(0);
}

// nobody's datagram flood, until the stop pipe's write end (`stopWriter`, closed here) closes.
pid_t datagramFlood(int stop, int stopWriter) {
    const pid_t child = fork();
    if (child != 0)
        return child;
    close(stopWriter);
    if (!becomeUser(kFlooder))
        _exit(1);
    std::vector<int> sockets;
    for (int index = 0; index < kFloodSockets / kFloodProcesses; ++index)
        sockets.push_back(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0));
    const sockaddr_in to = addressOf(kCaughtAddress, kCaughtPort);
    pollfd stopped{stop, POLLIN, 0};
    while (poll(&stopped, 1, 0) == 0)
        for (const int fd : sockets)
            (void)!sendto(fd, "flood", 5, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    _exit(0);
}

// nobody's connects without pause to the port, until the stop pipe's write end (`stopWriter`,
// closed here) closes: each closed at once, or kept (`keep` of them, and then no more: a number
// reused would cost the look-up of its process what the process holds). With `paceMs`, one connect
// every that many milliseconds.
pid_t connectsWithoutPause(uint16_t port, size_t keep, int stop, int stopWriter, int paceMs = 0) {
    const pid_t child = fork();
    if (child != 0)
        return child;
    close(stopWriter);
    rlimit room{};
    getrlimit(RLIMIT_NOFILE, &room);
    room.rlim_cur = room.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &room) != 0 || !becomeUser(kFlooder))
        _exit(1);
    std::vector<int> kept(keep, -1);
    size_t next = 0;
    const sockaddr_in to = addressOf(kListenAddress, port);
    pollfd stopped{stop, POLLIN, 0};
    for (unsigned count = 0;; ++count) {
        if ((paceMs > 0 || count % 64 == 0) && poll(&stopped, 1, paceMs) != 0)
            _exit(0);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0)
            continue;
        (void)!connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (keep == 0) {
            close(fd);
            continue;
        }
        kept[next] = fd;
        if (++next == keep) {
            poll(&stopped, 1, -1);
            _exit(0);
        }
    }
}

// The namespace, the daemon, the bench's controller (every request accepted, datagrams rewritten
// to the bench's socket that answers each byte query) and listener.
class World {
public:
    // A descriptor limit other than 0 is the daemon's from its start, soft and hard.
    // More of the daemon's arguments (its limits) follow. With namePrograms the controller fetches
    // each request with room for its process's image, as when a loaded rule names programs.
    explicit World(unsigned descriptorLimit = 0, const std::vector<std::string>& more = {},
                   bool namePrograms = false)
        : namePrograms(namePrograms) {
        fault = setUp(descriptorLimit, more);
    }
    ~World() {
        stopping = true;
        for (std::thread& thread : threads)
            thread.join();
        for (const int fd : {listener, keeping, answerer})
            if (fd >= 0)
                close(fd);
        for (const int fd : kept)
            close(fd);
        daemon.reset();
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    std::string fault;
    // Private to the bench, open to all below it.
    std::string folder;
    // Requests fetched with an image, and without one though asked for (namePrograms).
    std::atomic<int> imagesSent{0};
    std::atomic<int> imagesMissing{0};

private:
    std::string setUp(unsigned descriptorLimit, const std::vector<std::string>& more) {
        if (geteuid() != 0)
            return "needs root: a network namespace, the driver daemon and other users";
        char name[] = "/tmp/driver-flood-XXXXXX";
        if (mkdtemp(name) == nullptr || chmod(name, 0711) != 0)
            return "no folder";
        folder = name;
        setenv("AMBREL_ROOT", name, 1);
        if (unshare(CLONE_NEWNET) != 0)
            return "no network namespace of its own";
        const char* const commands[] = {
            "ip link set lo up",
            // The flood's and the relay's connections to one address of the bench take many ports.
            "sysctl -qw net.ipv4.ip_local_port_range='1024 65535'", "ip addr add 10.20.1.7/32 dev lo",
            "ip link add x0 type veth peer name x1", "ip addr add 10.30.0.1/24 dev x0",
            "ip link add d0 type veth peer name d1", "ip addr add 10.99.0.1/24 dev d0",
            "ip link set x0 up && ip link set x1 up && ip link set d0 up && ip link set d1 up",
            "ip neigh add 10.30.0.2 lladdr 02:00:00:00:00:02 dev x0 nud permanent"};
        for (const char* command : commands)
            if (std::system(command) != 0)
                return std::string("failed: ") + command;
        std::vector<std::string> arguments{"--group", std::to_string(kControllerGroup)};
        arguments.insert(arguments.end(), more.begin(), more.end());
        daemon = std::make_unique<drivertest::ZoclientdProcess>(arguments, descriptorLimit);
        if (!daemon->ready())
            return descriptorLimit == 0
                       ? "the daemon did not start"
                       : "the daemon did not start with that descriptor limit (raising a hard "
                         "limit needs CAP_SYS_RESOURCE)";
        listener = bound(SOCK_STREAM, kListenAddress, kListenPort);
        keeping = bound(SOCK_STREAM, kListenAddress, kKeepingPort);
        answerer = bound(SOCK_DGRAM, 0x7F000001, 0);
        if (listener < 0 || keeping < 0 || answerer < 0 || listen(listener, 4096) != 0 ||
            listen(keeping, 4096) != 0)
            return "no listener";
        rlimit room{};
        getrlimit(RLIMIT_NOFILE, &room);
        room.rlim_cur = room.rlim_max;
        setrlimit(RLIMIT_NOFILE, &room);
        if (controller.activate({{0x7F000001, 0x7F000001}, {0, 0}}, true) != 0)
            return "the driver was not activated";
        AddressMapping mapping;
        mapping.key = {0x7F000001, answererPort};
        mapping.originalPeer = {kCaughtAddress, kCaughtPort};
        std::vector<uint8_t> input(AddressMapping::SIZE);
        mapping.write(input.data());
        if (controller.control(IOCTL_CMD_ADD_INCOMING_UDP_ADDRESS, input, 0, nullptr, true) != 0)
            return "the datagrams' way back was not set";
        threads.emplace_back([this] { answerRequests(); });
        threads.emplace_back([this] { serveConnections(); });
        threads.emplace_back([this] { answerDatagrams(); });
        threads.emplace_back([this] { keepConnections(); });
        return {};
    }

    int bound(int type, uint32_t address, uint16_t port) {
        const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at = addressOf(address, port);
        socklen_t length = sizeof at;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0)
            return -1;
        if (type == SOCK_DGRAM)
            answererPort = ntohs(at.sin_port);
        return fd;
    }

    void answerRequests() {
        while (!stopping) {
            if (!controller.waitForRequest(100))
                continue;
            while (std::optional<PolicyInfo> request = nextRequest()) {
                request->decision = POLICY_DECISION_ACCEPT;
                if (request->protocol == POLICY_PROTOCOL_UDP &&
                    request->direction == POLICY_DIRECTION_OUTGOING) {
                    request->remoteRewriteAddress = 0x7F000001;
                    request->remoteRewritePort = answererPort;
                }
                controller.answer(*request);
            }
        }
    }

    std::optional<PolicyInfo> nextRequest() {
        if (!namePrograms)
            return controller.nextRequest();
        std::vector<uint8_t> output;
        // Empty when every request held waits for its image: the driver sets the event once read.
        if (controller.control(IOCTL_CMD_GET_POLICY_INFO, {}, PolicyInfo::SIZE + PolicyProcessImage::ROOM,
                               &output) != 0 ||
            output.size() < PolicyInfo::SIZE)
            return std::nullopt;
        ++(output.size() > PolicyInfo::SIZE ? imagesSent : imagesMissing);
        return PolicyInfo::read(output.data());
    }

    void serveConnections() {
        pollfd entry{listener, POLLIN, 0};
        while (!stopping) {
            if (poll(&entry, 1, 100) != 1)
                continue;
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                (void)!send(fd, "x", 1, MSG_NOSIGNAL);
                close(fd);
            }
        }
    }

    // Kept until the bench ends, as many as this process may hold, the oldest closed for the next.
    void keepConnections() {
        pollfd entry{keeping, POLLIN, 0};
        while (!stopping) {
            if (poll(&entry, 1, 100) != 1)
                continue;
            const int fd = accept4(keeping, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            if (kept.size() >= kKeptMost) {
                close(kept.front());
                kept.erase(kept.begin());
            }
            kept.push_back(fd);
        }
    }

    // Each datagram of one byte (a query) is answered; the flood's are not.
    void answerDatagrams() {
        pollfd entry{answerer, POLLIN, 0};
        char bytes[256];
        while (!stopping) {
            if (poll(&entry, 1, 100) != 1)
                continue;
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t got = recvfrom(answerer, bytes, sizeof bytes, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &size);
            // The daemon's header comes first.
            if (got == 20)
                sendto(answerer, "a", 1, 0, reinterpret_cast<const sockaddr*>(&from), size);
        }
    }

    const bool namePrograms;
    std::unique_ptr<drivertest::ZoclientdProcess> daemon;
    platform::SocketDeviceIo io;
    zoclient::fixture::PolicyController controller{io};
    static constexpr size_t kKeptMost = 16000;
    int listener = -1;
    int keeping = -1;
    std::vector<int> kept;
    int answerer = -1;
    uint16_t answererPort = 0;
    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;
};

// The probe's results while the flood lasts: the slowest and how many failed.
struct Probes {
    int64_t slowestMs = 0;
    int failed = 0;
    int made = 0;
    // One probe every kProbeEveryMs until `over` says so.
    template <typename Over, typename Probe> void until(const Over& over, const Probe& probe) {
        while (!over()) {
            const int64_t start = nowMs();
            const int64_t took = probe();
            ++made;
            if (took < 0)
                ++failed;
            else
                slowestMs = std::max(slowestMs, took);
            const int64_t left = kProbeEveryMs - (nowMs() - start);
            if (left > 0)
                poll(nullptr, 0, static_cast<int>(left));
        }
    }
    void report(benchmark::State& state) const {
        state.counters["other_slowest_ms"] = static_cast<double>(slowestMs);
        state.counters["other_failed"] = failed;
        state.counters["other_tries"] = made;
        const bool met = failed == 0 && slowestMs <= kGoalMs;
        state.counters["goal_met"] = met ? 1 : 0;
        state.SetLabel(std::string("goal (another uid answered within 1 s, 0 failures): ") +
                       (met ? "met" : "NOT met"));
    }
};

void BM_AnotherUserDuringAConnectFlood(benchmark::State& state) {
    World world;
    if (!world.fault.empty()) {
        state.SkipWithError(world.fault.c_str());
        return;
    }
    FloodReport flood;
    Probes probes;
    for (auto _ : state) {
        int report[2];
        int stop[2];
        if (pipe2(report, O_CLOEXEC) != 0 || pipe2(stop, O_CLOEXEC) != 0)
            break;
        // Two processes: one may hold only 20,000 descriptors here.
        pid_t flooders[2];
        for (pid_t& flooder : flooders)
            flooder = connectFlood(kFloodConnects / 2, report[1], stop[0], stop[1]);
        close(report[1]);
        close(stop[0]);
        // Until both processes of the flood have said how it went: their connects and refusals.
        int reports = 0;
        pollfd reported{report[0], POLLIN, 0};
        probes.until(
            [&] {
                FloodReport one;
                while (reports < 2 && poll(&reported, 1, 0) == 1 &&
                       read(report[0], &one, sizeof one) == sizeof one) {
                    ++reports;
                    flood.sentMs = std::max(flood.sentMs, one.sentMs);
                    flood.refused += one.refused;
                    flood.refusedMs = std::max(flood.refusedMs, one.refusedMs);
                    flood.failure = flood.failure != 0 ? flood.failure : one.failure;
                }
                return reports == 2 || (poll(&reported, 1, 0) == 1 && (reported.revents & POLLHUP) != 0);
            },
            probeConnection);
        close(stop[1]);
        close(report[0]);
        for (const pid_t flooder : flooders)
            waitpid(flooder, nullptr, 0);
    }
    if (flood.failure != 0) {
        state.SkipWithError("the flood failed");
        return;
    }
    probes.report(state);
    state.counters["flood_connects_per_s"] =
        kFloodConnects * 1000.0 / static_cast<double>(std::max<int64_t>(1, flood.sentMs));
    state.counters["flood_refused"] = flood.refused;
    state.counters["refusals_per_s"] =
        flood.refused * 1000.0 / static_cast<double>(std::max<int64_t>(1, flood.refusedMs));
}
BENCHMARK(BM_AnotherUserDuringAConnectFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

// kFloodProcesses of nobody's, each started by `flooder` (given the stop pipe's ends), while another
// user probes for kFloodMs.
template <typename Flooder, typename Probe>
void anotherUserDuringAFlood(benchmark::State& state, const World& world, const Flooder& flooder,
                             const Probe& probe, int processes = kFloodProcesses) {
    if (!world.fault.empty()) {
        state.SkipWithError(world.fault.c_str());
        return;
    }
    Probes probes;
    for (auto _ : state) {
        int stop[2];
        if (pipe2(stop, O_CLOEXEC) != 0)
            break;
        std::vector<pid_t> flooders;
        for (int index = 0; index < processes; ++index)
            flooders.push_back(flooder(stop[0], stop[1]));
        close(stop[0]);
        const int64_t end = nowMs() + kFloodMs;
        probes.until([end] { return nowMs() >= end; }, probe);
        close(stop[1]);
        bool flooded = true;
        for (const pid_t one : flooders) {
            int status = 0;
            flooded =
                waitpid(one, &status, 0) == one && WIFEXITED(status) && WEXITSTATUS(status) == 0 && flooded;
        }
        // A flood that could not start proves nothing of the goal.
        if (!flooded) {
            state.SkipWithError("a process of the flood failed");
            return;
        }
    }
    probes.report(state);
}

void BM_AnotherUsersQueryDuringADatagramFlood(benchmark::State& state) {
    World world;
    anotherUserDuringAFlood(state, world, datagramFlood, probeDatagram);
}
BENCHMARK(BM_AnotherUsersQueryDuringADatagramFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

// nobody's processes connecting without pause (each keeping `keep`) while another user connects.
void anotherUserDuringConnectsWithoutPause(benchmark::State& state, const World& world, uint16_t port,
                                           size_t keep, int paceMs = 0) {
    anotherUserDuringAFlood(
        state, world,
        [port, keep, paceMs](int stop, int stopWriter) {
            return connectsWithoutPause(port, keep, stop, stopWriter, paceMs);
        },
        probeConnection);
}

void BM_AnotherUserDuringConnectsWithoutPause(benchmark::State& state) {
    World world;
    anotherUserDuringConnectsWithoutPause(state, world, kListenPort, 0);
}
BENCHMARK(BM_AnotherUserDuringConnectsWithoutPause)->Iterations(1)->Unit(benchmark::kMillisecond);

// The daemon's descriptor limit is the argument; the flood's kept connections more than it holds,
// with no share holding them back, so that the relay reaches its reserve and makes room. The flood
// keeps connecting at the per-user rate the daemon sets (each process a connect every millisecond,
// the rate dropping what is over): all at once, its connects would be dropped together and tried
// again together, and never fill the relay.
void BM_AnotherUserWithTheRelayAtItsReserve(benchmark::State& state) {
    World world(static_cast<unsigned>(state.range(0)),
                {"--limit", "connections-per-owner=1000000", "--limit", "waiting-per-owner=1000000"});
    anotherUserDuringConnectsWithoutPause(state, world, kKeepingPort, 4000, 1);
}
BENCHMARK(BM_AnotherUserWithTheRelayAtItsReserve)
    ->Arg(20000)
    ->Arg(524288)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// nobody's program, a sparse file of 20 GB, connecting every 2 s while a rule names programs.
void BM_AnotherUserBesideAHugeSparseProgram(benchmark::State& state) {
    World world(0, {}, true);
    const std::string program = world.fault.empty() ? sparseProgramIn(world.folder) : std::string();
    if (world.fault.empty() && program.empty()) {
        state.SkipWithError("python3 could not be copied into a sparse file");
        return;
    }
    anotherUserDuringAFlood(
        state, world,
        [&program](int stop, int stopWriter) { return sparseProgramConnecting(program, stop, stopWriter); },
        probeConnection, 1);
    state.counters["images_sent"] = world.imagesSent.load();
    state.counters["images_not_sent"] = world.imagesMissing.load();
}
BENCHMARK(BM_AnotherUserBesideAHugeSparseProgram)->Iterations(1)->Unit(benchmark::kMillisecond);

// nobody holding 19,000 idle sockets hands each new connect away; the argument says whether his
// receiving process closes it at once (1) or never reads it (0).
void BM_AnotherUserBesideConnectsHandedAway(benchmark::State& state) {
    World world;
    const bool receiverReads = state.range(0) != 0;
    anotherUserDuringAFlood(
        state, world,
        [receiverReads](int stop, int stopWriter) {
            return connectsHandedAway(receiverReads, stop, stopWriter);
        },
        probeConnection, 1);
}
BENCHMARK(BM_AnotherUserBesideConnectsHandedAway)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
