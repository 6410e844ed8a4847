// test-label: root
// While the daemon is gone (killed, until the next one takes over), what it would redirect never
// leaves directly: an application's new connection is refused at once, or carried by the next
// daemon; that holds too for a daemon stopped in order while a controller controls. A driver
// deactivated or closed by its controller leaves no refusal behind.
#include "driver/common/DriverIoctlProtocol.h"
#include "fixtures/driver/control/ScriptedPolicyController.h"
#include "fixtures/driver/zoclientd/RedirectionState.h"
#include "fixtures/driver/zoclientd/RelayPeers.h"
#include "fixtures/driver/zoclientd/ZoclientdTest.h"
#include "fixtures/process/ProgramOutput.h"
#include "fixtures/process/RunQuietly.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace drivertest {
namespace {

constexpr gid_t GUARD_CONTROLLER_GROUP = 4248;
constexpr uid_t GUARD_NOBODY = 65534;
// A resource behind the outer interface; nothing answers there, so a connection that leaves hangs.
constexpr uint32_t GUARD_RESOURCE = 0x0A630007; // 10.99.0.7
constexpr uint16_t GUARD_PORT = 80;
constexpr int GUARD_EVERY_MS = 100;
// The first retry of a connection's opening, as the kernel times it.
constexpr int GUARD_SYN_RETRY_MS = 1000;
// What a loaded machine adds to an answer that comes at once.
constexpr int GUARD_SLACK_MS = 1000;
// The guard's arming in the daemon that nobody takes over.
constexpr int GUARD_SHORT_MS = 6000;

enum Outcome : int32_t { Carried = 0, Refused = 1, Failed = 2, Hung = 3 };

// One connection of the prober, as it reports it.
struct Attempt {
    int64_t startMs; // on the monotonic clock, shared with the test
    int64_t lastedMs;
    int32_t outcome;
};

int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Packets to the resource that left on the outer interface, counted by the kernel.
uint64_t packetsLeft() {
    return packetsCounted("probe", "post");
}

// What is left of the guard's arming, in ms; 0 when unarmed.
int64_t armedFor() {
    const std::string set = programOutput({"nft", "list", "set", "ip", "zo_guard", "armed"});
    const size_t at = set.find("expires ");
    if (at == std::string::npos)
        return 0;
    // "1s234ms", "980ms", "2s"
    const char* text = set.c_str() + at + 8;
    char* end = nullptr;
    int64_t total = 0;
    for (int64_t value = std::strtoll(text, &end, 10); end != text; value = std::strtoll(text, &end, 10)) {
        total += *end == 's' ? value * 1000 : value;
        text = end + (std::strncmp(end, "ms", 2) == 0 ? 2 : 1);
    }
    return total;
}

bool tableListed(const char* name) {
    return programOutput({"nft", "list", "tables"}).find(std::string("table ip ") + name + "\n") !=
           std::string::npos;
}

// A connection to the resource opened as another user, without waiting for it: refused at once, or
// on its way (out, or to the daemon).
bool refusedAtOnce() {
    const pid_t child = forkAs(GUARD_NOBODY, GUARD_NOBODY, [] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        const sockaddr_in to{AF_INET, htons(GUARD_PORT), {htonl(GUARD_RESOURCE)}, {}};
        if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
            return 0;
        if (errno == ECONNREFUSED)
            return 1;
        // A reset the guard sends arrives within the connect's own system call, before this look.
        pollfd entry{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        if (poll(&entry, 1, 0) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
            error == ECONNREFUSED)
            return 1;
        return 0;
    });
    return exitCodeOf(child) == 1;
}

// Whether a connection to the resource leaves on the outer interface within the bound.
bool leavesDirectly() {
    const uint64_t before = packetsLeft();
    return holdsWithin(
        [before] {
            refusedAtOnce();
            return packetsLeft() != before;
        },
        std::chrono::seconds(20));
}

// The daemon with a redirecting controller, the resource behind a veth, and a counter of what
// leaves there.
class GuardBed : public ZoclientdTest {
protected:
    explicit GuardBed(std::vector<std::string> more = {})
        : ZoclientdTest(GUARD_CONTROLLER_GROUP, std::move(more)), first(redirecting()) {}

    void SetUp() override {
        ZoclientdTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        tunnel = relayListenerOn(0x7F000001, 0, 4096);
        ASSERT_GE(tunnel, 0);
        // The far end answers nothing: no address, and the resource's hardware address is made up.
        for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
                 {"ip", "link", "add", "outer0", "type", "veth", "peer", "name", "outer1"},
                 {"ip", "link", "set", "outer0", "up"},
                 {"ip", "link", "set", "outer1", "up"},
                 {"ip", "addr", "add", "10.99.0.1/24", "dev", "outer0"},
                 {"ip", "neigh", "add", "10.99.0.7", "lladdr", "02:00:00:00:00:07", "dev", "outer0", "nud",
                  "permanent"},
                 {"nft", "add", "table", "ip", "probe"},
                 {"nft", "add", "chain", "ip", "probe", "post",
                  "{ type filter hook postrouting priority 300; policy accept; }"},
                 {"nft", "add", "rule", "ip", "probe", "post", "oifname", "outer0", "ip", "daddr",
                  "10.99.0.7", "counter"},
             })
            ASSERT_TRUE(runQuietly(command)) << command[0] << " " << command[1] << " " << command[2];
        ASSERT_EQ(packetsLeft(), 0u);
        ASSERT_EQ(first.start(), 0u);
        ASSERT_TRUE(holdsWithin([] { return tableListed("zo_guard"); }, std::chrono::seconds(5)));
    }
    void TearDown() override {
        first.stop();
        if (tunnel >= 0)
            close(tunnel);
    }

    // Every connection to the tunnel's listener.
    ScriptedPolicyController::Script redirecting() {
        return [this](const PolicyInfo&) {
            PolicyInfo answer;
            answer.decision = POLICY_DECISION_ACCEPT;
            answer.remoteRewriteAddress = 0x7F000001;
            answer.remoteRewritePort = localPortOf(tunnel);
            return std::optional<PolicyInfo>(answer);
        };
    }

    int tunnel = -1;
    ScriptedPolicyController first;
};

// A child of another user starts a connection to the resource every 100 ms and reports each once it
// is decided. Told a bound, it starts no more and reports what is still undecided at its start plus
// the bound as hung.
class Prober {
public:
    Prober() {
        if (pipe(reports) != 0 || pipe(bound) != 0)
            return;
        child = forkAs(GUARD_NOBODY, GUARD_NOBODY, [this] { return run(); });
        close(reports[1]);
        close(bound[0]);
    }
    ~Prober() {
        close(reports[0]);
        close(bound[1]);
        if (child > 0)
            exitCodeOf(child, 1000);
    }

    // The next report, within the wait; false when none came (the prober ended, or is late).
    bool collect(std::vector<Attempt>& into, int waitMs) {
        pollfd entry{reports[0], POLLIN, 0};
        Attempt attempt{};
        if (poll(&entry, 1, waitMs) != 1 ||
            read(reports[0], &attempt, sizeof attempt) != static_cast<ssize_t>(sizeof attempt))
            return false;
        into.push_back(attempt);
        return true;
    }
    // Every report left, once the bound is given.
    void finish(int64_t boundMs, std::vector<Attempt>& into) {
        [[maybe_unused]] const ssize_t told = write(bound[1], &boundMs, sizeof boundMs);
        while (collect(into, static_cast<int>(boundMs) + RELAY_WAIT_MS))
            ;
    }

    pid_t child = -1;

private:
    struct Open {
        int fd;
        int64_t start;
    };

    // Only system calls: the parent has threads.
    int run() {
        close(reports[0]);
        close(bound[1]);
        Open open[512];
        int count = 0;
        int64_t limit = -1;
        int64_t next = monotonicMs();
        while (limit < 0 || count > 0) {
            const int64_t now = monotonicMs();
            if (limit < 0 && now >= next && count < 512) {
                const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                const sockaddr_in to{AF_INET, htons(GUARD_PORT), {htonl(GUARD_RESOURCE)}, {}};
                const int started = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
                open[count++] = {fd, now};
                if (started != 0 && errno != EINPROGRESS)
                    report(open[--count], errno == ECONNREFUSED ? Refused : Failed);
                else if (started == 0)
                    report(open[--count], Carried);
                next += GUARD_EVERY_MS;
            }
            pollfd entries[513];
            for (int index = 0; index < count; ++index)
                entries[index] = {open[index].fd, POLLOUT, 0};
            entries[count] = {bound[0], static_cast<short>(limit < 0 ? POLLIN : 0), 0};
            int64_t wake = limit < 0 ? next : INT64_MAX;
            for (int index = 0; index < count && limit >= 0; ++index)
                wake = std::min(wake, open[index].start + limit);
            const int64_t wait = std::max<int64_t>(wake - monotonicMs(), 0);
            if (poll(entries, count + 1, static_cast<int>(std::min<int64_t>(wait, 1000))) < 0)
                return 1;
            if (entries[count].revents != 0 &&
                read(bound[0], &limit, sizeof limit) != static_cast<ssize_t>(sizeof limit))
                return 1;
            for (int index = count - 1; index >= 0; --index) {
                int error = 0;
                socklen_t length = sizeof error;
                const bool decided = entries[index].revents != 0;
                if (!decided && (limit < 0 || monotonicMs() < open[index].start + limit))
                    continue;
                getsockopt(open[index].fd, SOL_SOCKET, SO_ERROR, &error, &length);
                const Outcome outcome = !decided                                       ? Hung
                                        : error == 0                                   ? Carried
                                        : error == ECONNREFUSED || error == ECONNRESET ? Refused
                                                                                       : Failed;
                report(open[index], outcome);
                open[index] = open[--count];
            }
        }
        return 0;
    }
    void report(const Open& open, Outcome outcome) {
        const Attempt attempt{open.start, monotonicMs() - open.start, outcome};
        [[maybe_unused]] const ssize_t written = write(reports[1], &attempt, sizeof attempt);
        close(open.fd);
    }

    int reports[2] = {-1, -1};
    int bound[2] = {-1, -1};
};

class ZoclientdGuardAcrossAnEnd : public GuardBed, public testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(BySignal, ZoclientdGuardAcrossAnEnd, testing::Values(SIGKILL, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGKILL ? "Killed" : "Stopped");
                         });

// The daemon killed or stopped in order mid-traffic and started again at once (as a service manager
// restarts it), and the program's controller taking it over as it does: no connection leaves
// directly, those in the gap are refused at once, and none waits longer than the restart and one
// retry of its opening.
TEST_P(ZoclientdGuardAcrossAnEnd, ConnectionsAreRefusedOrCarriedAndNoneLeavesDirectly) {
    Prober prober;
    ASSERT_GT(prober.child, 0);
    std::vector<Attempt> attempts;
    while (attempts.size() < 10)
        ASSERT_TRUE(prober.collect(attempts, RELAY_WAIT_MS));
    const int64_t killed = monotonicMs();
    ASSERT_NE(daemon.stop(GetParam()), -1);
    first.stop();
    // The next daemon starts only once a connection made in the gap was told, however fast it
    // would start: the gap is what the test is about.
    auto startedInTheGap = [&attempts, killed] {
        return std::any_of(attempts.begin(), attempts.end(),
                           [killed](const Attempt& attempt) { return attempt.startMs > killed; });
    };
    while (!startedInTheGap())
        ASSERT_TRUE(prober.collect(attempts, RELAY_WAIT_MS));
    auto next = std::make_unique<ZoclientdProcess>(
        std::vector<std::string>{"--group", std::to_string(GUARD_CONTROLLER_GROUP)});
    ASSERT_TRUE(next->ready());
    ScriptedPolicyController second(redirecting());
    ASSERT_EQ(second.start(), 0u);
    const int64_t takenOver = monotonicMs();
    // Ten more after the take-over.
    auto afterTakeOver = [&attempts, takenOver] {
        return std::count_if(attempts.begin(), attempts.end(),
                             [takenOver](const Attempt& attempt) { return attempt.startMs > takenOver; });
    };
    while (afterTakeOver() < 10)
        ASSERT_TRUE(prober.collect(attempts, RELAY_WAIT_MS));
    const int64_t bound = takenOver - killed + GUARD_SYN_RETRY_MS + GUARD_SLACK_MS;
    prober.finish(bound, attempts);
    EXPECT_EQ(exitCodeOf(prober.child), 0);

    EXPECT_EQ(packetsLeft(), 0u) << "packets to the resource left on the outer interface";
    int inTheGap = 0;
    for (const Attempt& attempt : attempts) {
        const int64_t started = attempt.startMs - killed;
        SCOPED_TRACE("started " + std::to_string(started) + " ms after the kill, restart " +
                     std::to_string(takenOver - killed) + " ms");
        EXPECT_LE(attempt.lastedMs, bound);
        EXPECT_TRUE(attempt.outcome == Carried || attempt.outcome == Refused)
            << "outcome " << attempt.outcome << " after " << attempt.lastedMs << " ms";
        if (attempt.startMs > killed && attempt.startMs < takenOver) {
            ++inTheGap;
            EXPECT_LE(attempt.lastedMs, GUARD_SLACK_MS) << "not refused at once";
        }
        if (attempt.startMs > takenOver) {
            EXPECT_EQ(attempt.outcome, Carried);
        }
    }
    EXPECT_GT(inTheGap, 0) << "no connection started while no daemon served";
    second.stop();
    EXPECT_EQ(next->stop(SIGTERM), 0);
}

// How the control or the daemon ends, and whether what is left may refuse anything.
enum class End { Inactivated, DeviceClosed, DaemonStopped, KilledThenNextStopped, KilledNobodyTakesOver };

struct EndCase {
    const char* name;
    End end;
};

class ZoclientdGuardEnd : public GuardBed, public testing::WithParamInterface<EndCase> {
protected:
    ZoclientdGuardEnd() : GuardBed({"--limit", "guard-ms=" + std::to_string(GUARD_SHORT_MS)}) {}
};

INSTANTIATE_TEST_SUITE_P(Ends, ZoclientdGuardEnd,
                         testing::Values(EndCase{"Inactivated", End::Inactivated},
                                         EndCase{"DeviceClosed", End::DeviceClosed},
                                         EndCase{"DaemonStopped", End::DaemonStopped},
                                         EndCase{"KilledThenNextStopped", End::KilledThenNextStopped},
                                         EndCase{"KilledNobodyTakesOver", End::KilledNobodyTakesOver}),
                         [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// A driver deactivated or closed by its controller leaves neither the redirection nor its guard,
// and a daemon that ended under control leaves a guard that lasts, whatever daemon starts and stops
// after it without control, only until its arming runs out: the user's connections then leave as
// with no driver.
TEST_P(ZoclientdGuardEnd, NothingIsLeftThatRefuses) {
    ASSERT_TRUE(refusedAtOnce() == false) << "redirected, not refused, while controlled";
    // Armed again while controlled, until its first arming has run out.
    int64_t expires = armedFor();
    int64_t renewed = 0;
    ASSERT_TRUE(holdsWithin(
        [&] {
            const int64_t now = armedFor();
            renewed += now > expires ? 1 : 0;
            expires = now;
            return renewed * GUARD_SHORT_MS / 3 > GUARD_SHORT_MS;
        },
        std::chrono::seconds(30)))
        << "not armed again";
    const uint64_t before = packetsLeft();
    EXPECT_FALSE(refusedAtOnce());
    EXPECT_EQ(packetsLeft(), before) << "left directly while controlled";
    switch (GetParam().end) {
    case End::Inactivated:
        ASSERT_EQ(first.inactivate(), 0u);
        break;
    case End::DeviceClosed:
        first.stop();
        break;
    case End::DaemonStopped:
        ASSERT_EQ(daemon.stop(SIGTERM), 0);
        first.stop();
        EXPECT_TRUE(refusedAtOnce()) << "no guard after an end under control";
        break;
    case End::KilledThenNextStopped: {
        ASSERT_NE(daemon.stop(SIGKILL), -1);
        first.stop();
        EXPECT_TRUE(refusedAtOnce()) << "no guard after the kill";
        ZoclientdProcess next({"--group", std::to_string(GUARD_CONTROLLER_GROUP)});
        ASSERT_TRUE(next.ready());
        ASSERT_EQ(next.stop(SIGTERM), 0);
        EXPECT_TRUE(refusedAtOnce()) << "a daemon that never controlled took the guard away";
        break;
    }
    case End::KilledNobodyTakesOver:
        ASSERT_NE(daemon.stop(SIGKILL), -1);
        first.stop();
        EXPECT_TRUE(refusedAtOnce()) << "no guard after the kill";
        break;
    }
    EXPECT_TRUE(leavesDirectly());
    EXPECT_FALSE(tableListed("zoclient"));
    if (GetParam().end == End::Inactivated || GetParam().end == End::DeviceClosed) {
        EXPECT_FALSE(tableListed("zo_guard"));
    }
}

} // namespace
} // namespace drivertest
