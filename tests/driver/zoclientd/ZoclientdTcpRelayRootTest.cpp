// test-label: root
#include "fixtures/driver/control/ScriptedPolicyController.h"
#include "fixtures/driver/zoclientd/RedirectionState.h"
#include "fixtures/driver/zoclientd/RelayPeers.h"
#include "fixtures/driver/zoclientd/ZoclientdTest.h"
#include "fixtures/process/ChildProgram.h"
#include "fixtures/process/ProgramOutput.h"
#include "fixtures/process/RunQuietly.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <tuple>

namespace drivertest {
namespace {

constexpr gid_t RELAY_CONTROLLER_GROUP = 4245;
constexpr uid_t RELAY_NOBODY = 65534;
constexpr uid_t RELAY_SOMEONE_ELSE = 4247;
constexpr uint32_t REMOTE_ADDRESS = 0x0A140107; // 10.20.1.7, a local address of the namespace
constexpr uint16_t TUNNELED_PORT = 80;          // accepted with a rewrite to the test's tunnel listener
constexpr uint16_t DIRECT_PORT = 81;            // accepted as it is
constexpr uint16_t REJECTED_PORT = 82;
constexpr uint16_t HELD_PORT = 83;                // never answered
constexpr uint32_t DROPPING_ADDRESS = 0x0A1E0002; // 10.30.0.2, where connects go and vanish

std::vector<uint8_t> patternBytes(size_t length, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(length);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(generator());
    return bytes;
}

bool becomes(const std::function<bool()>& condition,
             std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    return holdsWithin(condition, bound);
}

// In a child: whether the connection is reset before anything arrives.
int resetBeforeAnyByte(uint16_t port, uint32_t address = REMOTE_ADDRESS) {
    const int fd = connectTo(address, port);
    if (fd < 0)
        return 2;
    uint8_t byte = 0;
    const ssize_t count = recv(fd, &byte, 1, 0);
    return count < 0 && errno == ECONNRESET ? 0 : 1;
}

// The bytes waiting in the receive queue of the namespace's TCP socket between the two ports (any
// local port for 0), -1 when there is none.
long receiveQueueOf(uint16_t localPort, uint16_t remotePort) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if ((localPort == 0 || std::stoul(local.substr(local.find(':') + 1), nullptr, 16) == localPort) &&
            std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16) == remotePort)
            return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return -1;
}

// What the socket sent that its peer has not acknowledged yet, its end included.
int unacknowledged(int socket) {
    int count = -1;
    return ioctl(socket, SIOCOUTQ, &count) == 0 ? count : -1;
}

// A route to 10.30.0.2 on a link where nobody takes its frames: connects there are not answered.
bool droppingDestination() {
    return runQuietly({"ip", "link", "add", "x0", "type", "veth", "peer", "name", "x1"}) &&
           runQuietly({"ip", "addr", "add", "10.30.0.1/24", "dev", "x0"}) &&
           runQuietly({"ip", "link", "set", "x0", "up"}) && runQuietly({"ip", "link", "set", "x1", "up"}) &&
           runQuietly({"ip", "neigh", "add", "10.30.0.2", "lladdr", "02:00:00:00:00:02", "dev", "x0", "nud",
                       "permanent"});
}

// The controller's answers wait while the gate is shut: the test opens it, or the bound does, so
// that a failing test still ends before the driver takes its silent controller for gone.
class AnswerGate {
public:
    void shut() {
        std::lock_guard<std::mutex> lock(mutex);
        open = false;
    }
    void let() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait_for(lock, std::chrono::seconds(8), [this] { return open; });
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool open = true;
};

class ZoclientdTcpRelay : public ZoclientdTest {
protected:
    explicit ZoclientdTcpRelay(std::vector<std::string> limits = {}, unsigned descriptorLimit = 0)
        : ZoclientdTest(RELAY_CONTROLLER_GROUP, std::move(limits), descriptorLimit),
          controller([this](const PolicyInfo& asked) { return answer(asked); }) {}

    void SetUp() override {
        ZoclientdTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        tunnel = remoteAddressAndTunnel();
        direct = relayListenerOn(REMOTE_ADDRESS, DIRECT_PORT);
        rejected = relayListenerOn(REMOTE_ADDRESS, REJECTED_PORT);
        ASSERT_GE(tunnel, 0);
        ASSERT_GE(direct, 0);
        ASSERT_GE(rejected, 0);
        ASSERT_EQ(controller.start(), 0u);
        ASSERT_TRUE(becomes([] {
            return programOutput({"nft", "list", "tables"}).find("table ip zoclient") != std::string::npos;
        }));
    }
    void TearDown() override {
        for (int fd : {tunnel, direct, rejected})
            if (fd >= 0)
                close(fd);
        // With connections still relayed or held, the daemon ends cleanly: no fault, no leak.
        if (daemon.pid > 0 && !IsSkipped()) {
            EXPECT_EQ(daemon.stop(SIGTERM), 0) << "the daemon's exit status";
        }
    }

    std::optional<PolicyInfo> answer(const PolicyInfo& asked) {
        gate.pass();
        PolicyInfo answer;
        answer.decision = POLICY_DECISION_ACCEPT;
        if (asked.remotePort == TUNNELED_PORT) {
            answer.remoteRewriteAddress = 0x7F000001;
            answer.remoteRewritePort = localPortOf(tunnel);
        } else if (asked.remotePort == REJECTED_PORT || asked.localPort == rejectedSource) {
            answer.decision = POLICY_DECISION_REJECT;
        } else if (asked.remotePort != DIRECT_PORT && (asked.remoteAddress >> 24) != 127) {
            // Loopback passes as it is, as the program's controller lets its local addresses pass.
            return std::nullopt;
        }
        return answer;
    }

    // Leaves the daemon room for `extra` descriptors beyond those it holds now (its soft limit,
    // which it may raise again as far as the hard one but does not).
    bool limitDaemonDescriptors(int extra) {
        const int limit = descriptorCount(daemon.pid) + extra;
        return runQuietly(
            {"prlimit", "--pid", std::to_string(daemon.pid), "--nofile=" + std::to_string(limit) + ":"});
    }

    // A child of another user connects `count` times through the tunneled port and holds the
    // connections until the write end of `hold` closes; the read end is closed here.
    pid_t crowdThroughTheTunnel(int count, int (&hold)[2]) {
        const pid_t crowd = forkAs(RELAY_NOBODY, RELAY_NOBODY, [&] {
            close(hold[1]);
            for (int index = 0; index < count; ++index)
                if (connectTo(REMOTE_ADDRESS, TUNNELED_PORT) < 0)
                    return 1;
            uint8_t byte = 0;
            return read(hold[0], &byte, 1) >= 0 ? 0 : 1;
        });
        close(hold[0]);
        return crowd;
    }

    // The far sides of the connections that reach the tunnel (their headers read) or the
    // listener: the first, then more until none comes for a second.
    std::vector<int> acceptArrived(std::optional<int> listener = std::nullopt) {
        std::vector<int> arrived;
        for (;;) {
            uint8_t header[19] = {};
            const int connection =
                acceptWithin(listener.value_or(tunnel), arrived.empty() ? RELAY_WAIT_MS : 1000);
            if (connection < 0 || (!listener && !readExactly(connection, header, sizeof header)))
                break;
            arrived.push_back(connection);
        }
        return arrived;
    }

    // The tunnel's side of the next redirected connection, its header read into `header`.
    int acceptTunneled(uint8_t (&header)[19]) {
        const int connection = acceptWithin(tunnel);
        if (connection >= 0 && !readExactly(connection, header, sizeof header)) {
            close(connection);
            return -1;
        }
        return connection;
    }

    // A child of an ordinary user sends the bytes through the tunneled port while the tunnel's side
    // echoes them: both ends must see them byte-exact.
    void echoThroughTheTunnel(size_t length, unsigned seed, uid_t user = RELAY_NOBODY) {
        const std::vector<uint8_t> sent = patternBytes(length, seed);
        std::vector<uint8_t> back(sent.size() + 1);
        const pid_t child = forkAs(user, user, [&] {
            const int fd = connectTo(REMOTE_ADDRESS, TUNNELED_PORT);
            size_t got = 0;
            if (fd < 0 || !exchange(fd, sent.data(), sent.size(), back.data(), back.size(), got))
                return 1;
            return got == sent.size() && std::equal(sent.begin(), sent.end(), back.begin()) ? 0 : 3;
        });
        // Another user's connections that reach the tunnel meanwhile are passed over.
        std::vector<int> others;
        int connection = -1;
        for (;;) {
            uint8_t header[19] = {};
            connection = acceptTunneled(header);
            const uint32_t process = uint32_t{header[9]} << 24 | uint32_t{header[10]} << 16 |
                                     uint32_t{header[11]} << 8 | header[12];
            if (connection < 0 || process == static_cast<uint32_t>(child))
                break;
            others.push_back(connection);
        }
        for (const int other : others)
            close(other);
        ASSERT_GE(connection, 0);
        std::vector<uint8_t> received;
        EXPECT_TRUE(echo(connection, received));
        EXPECT_EQ(exitCodeOf(child), 0);
        close(connection);
        EXPECT_TRUE(received == sent) << received.size() << " bytes arrived";
    }

    // The tunnel's side of the next redirected connection after its first byte, answered with one.
    int acceptAndAnswer(char answer) {
        uint8_t header[19] = {};
        const int connection = acceptTunneled(header);
        uint8_t byte = 0;
        if (connection >= 0 &&
            (!readExactly(connection, &byte, 1) || send(connection, &answer, 1, MSG_NOSIGNAL) != 1)) {
            close(connection);
            return -1;
        }
        return connection;
    }

    // Reads the request of curl on the connection and answers it with the body.
    static void answerGet(int connection, const std::vector<uint8_t>& body) {
        std::string request;
        char byte = 0;
        while (request.find("\r\n\r\n") == std::string::npos &&
               readExactly(connection, reinterpret_cast<uint8_t*>(&byte), 1))
            request += byte;
        EXPECT_EQ(request.rfind("GET /file HTTP/1.1\r\n", 0), 0u) << request;
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n\r\n";
        std::vector<uint8_t> reply(head.begin(), head.end());
        reply.insert(reply.end(), body.begin(), body.end());
        EXPECT_TRUE(sendAll(connection, reply.data(), reply.size()));
    }

    std::vector<PolicyInfo> askedFor(pid_t process) {
        std::vector<PolicyInfo> found;
        for (const PolicyInfo& asked : controller.asked())
            if (asked.processId == static_cast<uint32_t>(process))
                found.push_back(asked);
        return found;
    }

    AnswerGate gate;
    // Connections from this port of the application's are rejected.
    std::atomic<uint16_t> rejectedSource{0};
    ScriptedPolicyController controller;
    int tunnel = -1;
    int direct = -1;
    int rejected = -1;
};

TEST_F(ZoclientdTcpRelay, CurlReachesTheTunnelWithTheHeaderFirstAndItsBodyByteExact) {
    const std::vector<uint8_t> body = patternBytes(8u << 20, 1);
    const std::string log = std::string(std::getenv("AMBREL_ROOT")) + "/curl.out";
    ChildProgram curl({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "curl", "-sS",
                       "--max-time", "60", "http://10.20.1.7/file"},
                      log);
    uint8_t header[19] = {};
    const int connection = acceptTunneled(header);
    ASSERT_GE(connection, 0);
    const auto pid = static_cast<uint32_t>(curl.processId());
    const uint8_t expected[19] = {0x12,
                                  0x00,
                                  0x10,
                                  10,
                                  20,
                                  1,
                                  7,
                                  0,
                                  80,
                                  static_cast<uint8_t>(pid >> 24),
                                  static_cast<uint8_t>(pid >> 16),
                                  static_cast<uint8_t>(pid >> 8),
                                  static_cast<uint8_t>(pid),
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0};
    EXPECT_EQ(std::vector<uint8_t>(header, header + 19), std::vector<uint8_t>(expected, expected + 19));
    // The tunnel pairs the connection by the application's own port, from a loopback address.
    const std::vector<PolicyInfo> asked = askedFor(curl.processId());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].protocol, POLICY_PROTOCOL_TCP);
    EXPECT_EQ(asked[0].remoteAddress, REMOTE_ADDRESS);
    EXPECT_EQ(asked[0].remotePort, TUNNELED_PORT);
    EXPECT_EQ(asked[0].localPort, peerPortOf(connection));
    EXPECT_EQ(peerAddressOf(connection) >> 24, 127u);

    answerGet(connection, body);
    close(connection);
    ASSERT_EQ(curl.wait(), 0) << curl.output().substr(0, 200);
    const std::string got = curl.output();
    EXPECT_TRUE(got.size() == body.size() && std::memcmp(got.data(), body.data(), body.size()) == 0)
        << "curl got " << got.size() << " bytes";
}

TEST_F(ZoclientdTcpRelay, SixteenMegabytesEachWayArriveByteExact) {
    echoThroughTheTunnel(16u << 20, 2);
}

// The tunnel ends while the relay still holds what it sent last for an application that has
// ended its own side and is not reading yet: the end waits behind those bytes, the connection is
// not reset.
TEST_F(ZoclientdTcpRelay, AnEndBehindBytesTheApplicationHasNotReadYetArrivesInOrder) {
    constexpr size_t PIECE = 64u << 10;
    const std::vector<uint8_t> flood = patternBytes(64u << 20, 6);
    std::vector<uint8_t> back(flood.size() + 1);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = forkAs(RELAY_NOBODY, RELAY_NOBODY, [&] {
        close(go[1]);
        const int fd = connectTo(REMOTE_ADDRESS, TUNNELED_PORT);
        uint8_t byte = 'x';
        size_t expected = 0;
        if (fd < 0 || send(fd, &byte, 1, MSG_NOSIGNAL) != 1 || shutdown(fd, SHUT_WR) != 0 ||
            read(go[0], &expected, sizeof expected) != sizeof expected)
            return 1;
        size_t got = 0;
        if (!exchange(fd, nullptr, 0, back.data(), back.size(), got))
            return 2;
        return got == expected && std::equal(flood.begin(), flood.begin() + got, back.begin()) ? 0 : 3;
    });
    close(go[0]);
    uint8_t header[19] = {};
    const int connection = acceptTunneled(header);
    ASSERT_GE(connection, 0);
    uint8_t byte = 0;
    ASSERT_TRUE(readExactly(connection, &byte, 1));
    pollfd entry{connection, POLLIN, 0};
    ASSERT_TRUE(poll(&entry, 1, RELAY_WAIT_MS) == 1 && recv(connection, &byte, 1, 0) == 0)
        << "the application's end did not pass";
    // Piece by piece until the relay's socket keeps some: its pipe and the application's way are full.
    const uint16_t own = peerPortOf(connection);
    const uint16_t port = localPortOf(tunnel);
    size_t offered = 0;
    while (offered < flood.size() && receiveQueueOf(own, port) <= 0) {
        ASSERT_TRUE(sendAll(connection, flood.data() + offered, PIECE));
        offered += PIECE;
        ASSERT_TRUE(becomes([&] { return unacknowledged(connection) == 0; }));
    }
    ASSERT_LT(offered, flood.size()) << "the application's way took everything";
    shutdown(connection, SHUT_WR);
    ASSERT_TRUE(becomes([&] { return unacknowledged(connection) == 0; })) << "the relay did not take the end";
    ASSERT_EQ(write(go[1], &offered, sizeof offered), static_cast<ssize_t>(sizeof offered));
    EXPECT_EQ(exitCodeOf(child), 0);
    close(go[1]);
    close(connection);
}

TEST_F(ZoclientdTcpRelay, ARejectedConnectIsResetAndReachesNothing) {
    const pid_t child = forkAs(RELAY_NOBODY, RELAY_NOBODY, [] { return resetBeforeAnyByte(REJECTED_PORT); });
    EXPECT_EQ(exitCodeOf(child), 0);
    const std::vector<PolicyInfo> asked = askedFor(child);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].remotePort, REJECTED_PORT);
    EXPECT_EQ(acceptWithin(rejected, 0), -1) << "the rejected destination was reached";
}

TEST_F(ZoclientdTcpRelay, OnlyOrdinaryUsersConnectionsAreRedirected) {
    // Who connects (user, group) and whether the relay carries it.
    const std::tuple<const char*, uid_t, gid_t, bool> cases[] = {
        {"an ordinary user", RELAY_NOBODY, RELAY_NOBODY, true},
        {"root", 0, 0, false},
        {"the controller group", RELAY_NOBODY, RELAY_CONTROLLER_GROUP, false},
    };
    for (const auto& [what, uid, gid, redirected] : cases) {
        SCOPED_TRACE(what);
        int ports[2];
        int hold[2];
        ASSERT_EQ(pipe(ports), 0);
        ASSERT_EQ(pipe(hold), 0);
        const pid_t child = forkAs(uid, gid, [&] {
            close(hold[1]);
            const int fd = connectTo(REMOTE_ADDRESS, DIRECT_PORT);
            if (fd < 0)
                return 1;
            const uint16_t own = localPortOf(fd);
            uint8_t byte = 0;
            // Keeps the connection until the test has looked.
            return write(ports[1], &own, sizeof own) == sizeof own && read(hold[0], &byte, 1) >= 0 ? 0 : 1;
        });
        const int connection = acceptWithin(direct);
        ASSERT_GE(connection, 0);
        uint16_t own = 0;
        ASSERT_EQ(read(ports[0], &own, sizeof own), static_cast<ssize_t>(sizeof own));
        // Relayed, the server sees the daemon's own socket; otherwise the application's.
        EXPECT_EQ(peerPortOf(connection) != own, redirected);
        EXPECT_EQ(askedFor(child).size(), redirected ? 1u : 0u);
        for (int fd : {ports[0], ports[1], hold[0], hold[1]})
            close(fd);
        EXPECT_EQ(exitCodeOf(child), 0);
        close(connection);
    }
}

TEST_F(ZoclientdTcpRelay, APeerThatDropsMidTransferFreesTheRelay) {
    const int idle = descriptorCount(daemon.pid);
    ASSERT_GT(idle, 0);
    for (const bool tunnelDrops : {true, false}) {
        SCOPED_TRACE(tunnelDrops ? "the tunnel drops" : "the application is killed");
        int hold[2];
        ASSERT_EQ(pipe(hold), 0);
        const pid_t child = forkAs(RELAY_NOBODY, RELAY_NOBODY, [&] {
            close(hold[1]);
            const int fd = connectTo(REMOTE_ADDRESS, TUNNELED_PORT);
            uint8_t byte = 'x';
            if (fd < 0 || send(fd, &byte, 1, MSG_NOSIGNAL) != 1)
                return 1;
            // Reads nothing more: the relay's pipe and the socket buffers fill.
            return read(hold[0], &byte, 1) >= 0 ? 0 : 1;
        });
        uint8_t header[19] = {};
        const int connection = acceptTunneled(header);
        ASSERT_GE(connection, 0);
        uint8_t first = 0;
        ASSERT_TRUE(readExactly(connection, &first, 1));
        // More than every buffer on the way can take.
        const std::vector<uint8_t> flood = patternBytes(64u << 20, 3);
        // As much as the way to the sleeping application takes, then the drop.
        size_t offered = 0;
        while (offered < flood.size()) {
            const ssize_t count =
                send(connection, flood.data() + offered, flood.size() - offered, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (count <= 0)
                break;
            offered += static_cast<size_t>(count);
        }
        EXPECT_LT(offered, flood.size()) << "a sleeping reader was sent everything";
        if (tunnelDrops) {
            const linger abortive{1, 0};
            setsockopt(connection, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            close(connection);
        } else {
            kill(child, SIGKILL);
        }
        EXPECT_TRUE(becomes([&] { return descriptorCount(daemon.pid) == idle; }))
            << descriptorCount(daemon.pid) << " descriptors, " << idle << " when idle";
        close(hold[1]);
        close(hold[0]);
        exitCodeOf(child);
        if (!tunnelDrops) {
            uint8_t byte = 0;
            EXPECT_LE(recv(connection, &byte, 1, 0), 0) << "the tunnel's side was not ended";
            close(connection);
        }
    }
}

// A connection straight to the relay's own listener, whose destination the controller would let
// pass as it is: the relay would connect to itself, again and again. It is reset unasked, the relay
// keeps nothing of it, and another user's connections are relayed as before.
TEST_F(ZoclientdTcpRelay, AConnectionStraightToTheRelayIsResetAndStopsNoOne) {
    const uint16_t relayPort = relayPortInTable(false);
    ASSERT_NE(relayPort, 0);
    const int idle = descriptorCount(daemon.pid);
    ASSERT_GT(idle, 0);
    const pid_t straight = forkAs(RELAY_SOMEONE_ELSE, RELAY_SOMEONE_ELSE,
                                  [relayPort] { return resetBeforeAnyByte(relayPort, 0x7F000001); });
    EXPECT_EQ(exitCodeOf(straight), 0) << "not reset";
    EXPECT_TRUE(askedFor(straight).empty());
    EXPECT_TRUE(becomes([&] { return descriptorCount(daemon.pid) == idle; }))
        << descriptorCount(daemon.pid) << " descriptors, " << idle << " when idle";
    echoThroughTheTunnel(1u << 20, 7);
}

TEST_F(ZoclientdTcpRelay, ManyIdleAndHeldConnectionsDoNotStopAnother) {
    constexpr int HELD = 100;
    constexpr int IDLE = 100;
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    const pid_t crowd = forkAs(RELAY_NOBODY, RELAY_NOBODY, [&] {
        close(hold[1]);
        for (int index = 0; index < HELD + IDLE; ++index)
            if (connectTo(REMOTE_ADDRESS, index < HELD ? HELD_PORT : TUNNELED_PORT) < 0)
                return 1;
        uint8_t byte = 0;
        return read(hold[0], &byte, 1) >= 0 ? 0 : 1;
    });
    std::vector<int> idle;
    for (int index = 0; index < IDLE; ++index) {
        uint8_t header[19] = {};
        const int connection = acceptTunneled(header);
        ASSERT_GE(connection, 0) << index << " idle connections reached the tunnel";
        idle.push_back(connection);
    }
    ASSERT_TRUE(becomes([&] { return askedFor(crowd).size() == HELD + IDLE; }));

    echoThroughTheTunnel(1u << 20, 4);
    close(hold[1]);
    close(hold[0]);
    EXPECT_EQ(exitCodeOf(crowd), 0);
    for (int fd : idle)
        close(fd);
}

TEST_F(ZoclientdTcpRelay, ADecisionChangedToRejectEndsTheConnection) {
    int hold[2];
    int got[2];
    ASSERT_EQ(pipe(hold), 0);
    ASSERT_EQ(pipe(got), 0);
    const pid_t child = forkAs(RELAY_NOBODY, RELAY_NOBODY, [&] {
        close(hold[1]);
        close(got[0]);
        const int fd = connectTo(REMOTE_ADDRESS, TUNNELED_PORT);
        uint8_t byte = 'a';
        if (fd < 0 || send(fd, &byte, 1, MSG_NOSIGNAL) != 1 || recv(fd, &byte, 1, 0) != 1 || byte != 'b')
            return 1;
        // The test changes the decision, then the tunnel sends again.
        if (write(got[1], &byte, 1) != 1 || read(hold[0], &byte, 1) != 1)
            return 1;
        return recv(fd, &byte, 1, 0) < 0 && errno == ECONNRESET ? 0 : 2;
    });
    close(got[1]);
    const int connection = acceptAndAnswer('b');
    ASSERT_GE(connection, 0);
    uint8_t byte = 0;
    ASSERT_EQ(read(got[0], &byte, 1), 1) << "the first byte did not pass";
    EXPECT_EQ(controller.decideConnectionsOf(CONNECTION_LIST_OUTGOING_TCP, static_cast<uint32_t>(child),
                                             POLICY_DECISION_REJECT),
              1);
    ASSERT_EQ(write(hold[1], "go", 1), 1);
    ASSERT_EQ(send(connection, "c", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(exitCodeOf(child), 0);
    for (int fd : {hold[0], hold[1], got[0]})
        close(fd);
    close(connection);
}

// A connect from the own port of an earlier redirected connection of the application (its
// translation still remembered) makes the kernel move the source to another port; the relay still
// names the application and its own port.
TEST_F(ZoclientdTcpRelay, AnApplicationReusingItsPortIsStillFound) {
    int ports[2];
    int hold[2];
    ASSERT_EQ(pipe(ports), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t child = forkAs(RELAY_NOBODY, RELAY_NOBODY, [&] {
        close(hold[1]);
        const int first = connectTo(REMOTE_ADDRESS, TUNNELED_PORT);
        uint8_t byte = 0;
        if (first < 0 || recv(first, &byte, 1, 0) != 0)
            return 1;
        const sockaddr_in own{AF_INET, htons(localPortOf(first)), {htonl(REMOTE_ADDRESS)}, {}};
        close(first);
        const int second = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(second, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in to{AF_INET, htons(DIRECT_PORT), {htonl(REMOTE_ADDRESS)}, {}};
        if (bind(second, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0 ||
            connect(second, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
            return 2;
        const uint16_t port = ntohs(own.sin_port);
        return write(ports[1], &port, sizeof port) == sizeof port && read(hold[0], &byte, 1) >= 0 ? 0 : 3;
    });
    uint8_t header[19] = {};
    const int first = acceptTunneled(header);
    ASSERT_GE(first, 0);
    close(first);
    uint16_t own = 0;
    ASSERT_EQ(read(ports[0], &own, sizeof own), static_cast<ssize_t>(sizeof own));
    const int second = acceptWithin(direct);
    EXPECT_GE(second, 0) << "the second connection was not relayed";
    const std::vector<PolicyInfo> asked = askedFor(child);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].remotePort, DIRECT_PORT);
    EXPECT_EQ(asked[1].localPort, own);
    for (int fd : {ports[0], ports[1], hold[0], hold[1], second})
        close(fd);
    EXPECT_EQ(exitCodeOf(child), 0);
}

// The kernel tracks a redirected connection until it sees it end. One whose sockets both went
// unseen (here their last words are dropped before the tracking) leaves its redirect in force for
// its end-points: the relay's own connect from them, the only ones it may take here, joins it and
// comes back to the relay. It is made again, and the application it connects for is served.
TEST_F(ZoclientdTcpRelay, ARelayConnectAStaleRedirectTookIsMadeAgain) {
    constexpr uint16_t STALE_PORT = 40000;
    constexpr uint16_t ANOTHER_PORT = 45000;
    const std::string stale = std::to_string(STALE_PORT);
    ASSERT_TRUE(runQuietly({"sysctl", "-qw", "net.ipv4.ip_local_port_range=" + stale + " " + stale}));
    ASSERT_TRUE(runQuietly(
        {"nft", "add table ip stale; add chain ip stale out { type filter hook output "
                "priority -300; }; add rule ip stale out tcp sport " +
                    stale + " tcp flags & (fin | rst) != 0 drop; add rule ip stale out tcp dport " + stale +
                    " tcp flags & (fin | rst) != 0 drop"}));
    rejectedSource = STALE_PORT;
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    const pid_t gone = forkAs(RELAY_NOBODY, RELAY_NOBODY, [&] {
        close(hold[1]);
        const int fd = connectTo(REMOTE_ADDRESS, DIRECT_PORT, RELAY_WAIT_MS, STALE_PORT);
        const linger abort{1, 0};
        uint8_t byte = 0;
        return fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort) == 0 &&
                       read(hold[0], &byte, 1) >= 0 && close(fd) == 0
                   ? 0
                   : 1;
    });
    close(hold[0]);
    // Rejected, the relay's side of it goes; then the application's.
    EXPECT_TRUE(becomes([&] { return askedFor(gone).size() == 1 && receiveQueueOf(0, STALE_PORT) < 0; }));
    close(hold[1]);
    ASSERT_EQ(exitCodeOf(gone), 0);
    ASSERT_TRUE(runQuietly({"nft", "delete table ip stale"}));
    rejectedSource = 0;

    const pid_t served = forkAs(RELAY_SOMEONE_ELSE, RELAY_SOMEONE_ELSE, [] {
        const int fd = connectTo(REMOTE_ADDRESS, DIRECT_PORT, RELAY_WAIT_MS, ANOTHER_PORT);
        uint8_t byte = 0;
        return fd >= 0 && recv(fd, &byte, 1, 0) == 1 && byte == 'x' ? 0 : 1;
    });
    const int connection = acceptWithin(direct);
    ASSERT_GE(connection, 0) << "the relay's connect did not reach the destination";
    EXPECT_EQ(peerPortOf(connection), STALE_PORT);
    EXPECT_EQ(send(connection, "x", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(exitCodeOf(served), 0) << "the application was not served";
    close(connection);
}

// On the real clock, connections resting in every state the relay knows cost it no processor time:
// idle, half-closed by either side, stopped behind a reader that does not read, and held.
TEST_F(ZoclientdTcpRelay, RestingConnectionsLetTheRelayIdle) {
    enum Rest { IDLE, APPLICATION_SHUT, TUNNEL_SHUT, NOT_READING };
    const Rest rests[] = {IDLE, IDLE, APPLICATION_SHUT, TUNNEL_SHUT, NOT_READING};
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    const pid_t child = forkAs(RELAY_NOBODY, RELAY_NOBODY, [&] {
        close(hold[1]);
        if (connectTo(REMOTE_ADDRESS, HELD_PORT) < 0)
            return 1;
        for (const Rest rest : rests) {
            const int fd = connectTo(REMOTE_ADDRESS, TUNNELED_PORT);
            uint8_t byte = 'x';
            if (fd < 0 || send(fd, &byte, 1, MSG_NOSIGNAL) != 1 || recv(fd, &byte, 1, 0) != 1)
                return 2;
            if (rest == APPLICATION_SHUT)
                shutdown(fd, SHUT_WR);
        }
        uint8_t byte = 0;
        return read(hold[0], &byte, 1) >= 0 ? 0 : 3;
    });
    std::vector<int> tunneled;
    for (const Rest rest : rests) {
        const int connection = acceptAndAnswer('y');
        ASSERT_GE(connection, 0);
        tunneled.push_back(connection);
        if (rest == TUNNEL_SHUT)
            shutdown(connection, SHUT_WR);
        if (rest == NOT_READING) {
            // In small pieces, which fill the relay's pipe by its count of pages before its bytes.
            const std::vector<uint8_t> piece = patternBytes(512, 5);
            const int on = 1;
            setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            for (size_t offered = 0; offered < (64u << 20); offered += piece.size())
                if (send(connection, piece.data(), piece.size(), MSG_DONTWAIT | MSG_NOSIGNAL) <= 0)
                    break;
        }
    }
    ASSERT_TRUE(becomes([&] { return askedFor(child).size() == std::size(rests) + 1; }));
    const long before = cpuTicks(daemon.pid);
    // A measured interval, not a wait for anything: a spinning thread would use all of it.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(cpuTicks(daemon.pid) - before, sysconf(_SC_CLK_TCK) / 10) << "more than 5% of a processor";
    close(hold[1]);
    close(hold[0]);
    for (const int connection : tunneled)
        close(connection);
    EXPECT_EQ(exitCodeOf(child), 0);
}

// A controller that ends leaves the relayed connections flowing; its held connects stay held until
// the driver, asked nothing for 10 s, inactivates itself and lets them go on to where they were going.
TEST_F(ZoclientdTcpRelay, AfterTheControllerEndsRelayedConnectionsFlowAndHeldOnesGoOn) {
    const int original = relayListenerOn(REMOTE_ADDRESS, HELD_PORT);
    ASSERT_GE(original, 0);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = forkAs(RELAY_NOBODY, RELAY_NOBODY, [&] {
        close(go[1]);
        const int held = connectTo(REMOTE_ADDRESS, HELD_PORT);
        const int relayed = connectTo(REMOTE_ADDRESS, TUNNELED_PORT);
        uint8_t byte = 'x';
        if (held < 0 || relayed < 0 || send(relayed, &byte, 1, MSG_NOSIGNAL) != 1 ||
            recv(relayed, &byte, 1, 0) != 1 || read(go[0], &byte, 1) != 1)
            return 1;
        const bool relayedFlows = recv(relayed, &byte, 1, 0) == 1 && byte == 'z';
        const bool heldWentOn = recv(held, &byte, 1, 0) == 1 && byte == 'h';
        return relayedFlows && heldWentOn ? 0 : 2;
    });
    close(go[0]);
    const int connection = acceptAndAnswer('y');
    ASSERT_GE(connection, 0);
    ASSERT_TRUE(becomes([&] { return askedFor(child).size() == 2; }));
    controller.stop();
    ASSERT_EQ(send(connection, "z", 1, MSG_NOSIGNAL), 1);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    const int reached = acceptWithin(original);
    ASSERT_GE(reached, 0) << "the held connect did not go on";
    ASSERT_EQ(send(reached, "h", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(exitCodeOf(child), 0);
    for (int fd : {go[1], connection, reached, original})
        close(fd);
}

// How room comes for the connections waiting: an end of the relay's own, with no later look for
// room before the test is over, or the descriptor limit raised from outside, which no end shows.
struct RoomComing {
    const char* name;
    const char* roomRetry;
    bool limitRaised;
};

class ZoclientdTcpRelayShort : public ZoclientdTcpRelay, public testing::WithParamInterface<RoomComing> {
protected:
    ZoclientdTcpRelayShort()
        : ZoclientdTcpRelay({"--limit", std::string("room-retry-ms=") + GetParam().roomRetry}) {}
};

TEST_P(ZoclientdTcpRelayShort, NewConnectionsWaitInsteadOfBeingResetUntilRoomComes) {
    constexpr int WANTED = 8;
    // Room for about two relayed connections beside the reserve the relay keeps.
    ASSERT_TRUE(limitDaemonDescriptors(30));
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    const pid_t crowd = crowdThroughTheTunnel(WANTED, hold);
    std::vector<int> arrived = acceptArrived();
    EXPECT_GE(arrived.size(), 1u);
    EXPECT_LT(arrived.size(), static_cast<size_t>(WANTED)) << "the limit held nothing back";
    if (GetParam().limitRaised) {
        ASSERT_TRUE(limitDaemonDescriptors(1000));
    }
    // The connections that end (the tunnel resets them) let waiting ones through, or the room made
    // outside lets them all.
    size_t through = arrived.size();
    while (through < WANTED) {
        for (int& connection : arrived) {
            if (GetParam().limitRaised || connection < 0)
                continue;
            const linger abortive{1, 0};
            setsockopt(connection, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            close(connection);
            connection = -1;
        }
        uint8_t header[19] = {};
        const int connection = acceptTunneled(header);
        ASSERT_GE(connection, 0) << through << " connections went through";
        arrived.push_back(connection);
        ++through;
    }
    EXPECT_EQ(through, static_cast<size_t>(WANTED));
    EXPECT_EQ(askedFor(crowd).size(), static_cast<size_t>(WANTED));
    close(hold[1]);
    EXPECT_EQ(exitCodeOf(crowd), 0) << "a connect of the application failed";
    for (const int connection : arrived)
        if (connection >= 0)
            close(connection);
}

INSTANTIATE_TEST_SUITE_P(ByRoom, ZoclientdTcpRelayShort,
                         testing::Values(RoomComing{"aConnectionEnds", "600000", false},
                                         RoomComing{"theLimitIsRaised", "200", true}),
                         [](const testing::TestParamInfo<RoomComing>& info) {
                             return std::string(info.param.name);
                         });

// Room for a few connections, none looked for again before the test is over, and a short wait
// for room.
class ZoclientdTcpRelayWaitBound : public ZoclientdTcpRelay {
protected:
    ZoclientdTcpRelayWaitBound()
        : ZoclientdTcpRelay({"--limit", "room-retry-ms=600000", "--limit", "waiting-timeout-ms=300"}) {}
};

// A user's connections that wait for room while his earlier ones hold it are reset once they have
// waited past the bound, not kept as long as the holders hold; those relayed go on.
TEST_F(ZoclientdTcpRelayWaitBound, AConnectionWaitingForRoomPastTheBoundIsReset) {
    constexpr int WANTED = 8;
    ASSERT_TRUE(limitDaemonDescriptors(30));
    // The child says which of its connections were reset, one byte each, and ends when told.
    int resets[2];
    int hold[2];
    ASSERT_EQ(pipe(resets), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t crowd = forkAs(RELAY_NOBODY, RELAY_NOBODY, [&] {
        close(resets[0]);
        close(hold[1]);
        std::vector<pollfd> watched;
        for (int index = 0; index < WANTED; ++index) {
            const int fd = connectTo(REMOTE_ADDRESS, TUNNELED_PORT);
            if (fd < 0)
                return 1;
            watched.push_back(pollfd{fd, POLLIN, 0});
        }
        watched.push_back(pollfd{hold[0], POLLIN, 0});
        while (poll(watched.data(), watched.size(), -1) > 0 && watched.back().revents == 0)
            for (size_t index = 0; index + 1 < watched.size(); ++index) {
                uint8_t byte = 0;
                if (watched[index].revents == 0 || watched[index].fd < 0)
                    continue;
                const bool reset = recv(watched[index].fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == ECONNRESET;
                if (write(resets[1], reset ? "r" : "e", 1) != 1)
                    return 1;
                watched[index].fd = -1;
            }
        return 0;
    });
    close(resets[1]);
    close(hold[0]);
    std::vector<int> arrived = acceptArrived();
    EXPECT_GE(arrived.size(), 1u);
    ASSERT_LT(arrived.size(), static_cast<size_t>(WANTED)) << "the limit held nothing back";
    std::string ended;
    for (size_t index = arrived.size(); index < WANTED; ++index) {
        pollfd said{resets[0], POLLIN, 0};
        char byte = 0;
        if (poll(&said, 1, RELAY_WAIT_MS) != 1 || read(resets[0], &byte, 1) != 1)
            break;
        ended += byte;
    }
    EXPECT_EQ(ended, std::string(WANTED - arrived.size(), 'r')) << "of the connections left waiting";
    // The relayed ones are still there.
    pollfd more{resets[0], POLLIN, 0};
    EXPECT_EQ(poll(&more, 1, 0), 0);
    close(hold[1]);
    EXPECT_EQ(exitCodeOf(crowd), 0);
    close(resets[0]);
    for (const int connection : arrived)
        close(connection);
}

// A service manager's hard limit, when this root may give it (none otherwise).
unsigned serviceManagerLimit() {
    constexpr rlim_t LIMIT = 524288;
    rlimit own{};
    if (getrlimit(RLIMIT_NOFILE, &own) != 0)
        return 0;
    if (own.rlim_max < LIMIT) {
        own.rlim_max = LIMIT;
        if (setrlimit(RLIMIT_NOFILE, &own) != 0)
            return 0;
    }
    return LIMIT;
}

class ZoclientdTcpRelayHighLimit : public ZoclientdTcpRelay {
protected:
    ZoclientdTcpRelayHighLimit() : ZoclientdTcpRelay({}, serviceManagerLimit()) {}

    void SetUp() override {
        if (serviceManagerLimit() == 0)
            GTEST_SKIP() << "this root may not raise the hard descriptor limit (no CAP_SYS_RESOURCE)";
        ZoclientdTcpRelay::SetUp();
    }
};

// Given a service manager's hard limit, the daemon keeps a bounded one: its relay's count and what a
// flood can make it hold stay within that, and it still relays.
TEST_F(ZoclientdTcpRelayHighLimit, TheDaemonBoundsItsDescriptorLimit) {
    rlimit files{};
    ASSERT_EQ(prlimit(daemon.pid, RLIMIT_NOFILE, nullptr, &files), 0);
    EXPECT_EQ(files.rlim_max, serviceManagerLimit());
    EXPECT_LE(files.rlim_cur, 65536u);
    EXPECT_GE(files.rlim_cur, 4096u);
    echoThroughTheTunnel(64u << 10, 13);
}

// Small shares, so that one user's flood reaches them with a few connects; connects given up
// long after the test.
class ZoclientdTcpRelayShares : public ZoclientdTcpRelay {
protected:
    static constexpr int CONNECTS_PER_OWNER = 4;
    static constexpr int WAITING_PER_OWNER = 8;

    ZoclientdTcpRelayShares()
        : ZoclientdTcpRelay({"--limit", "connects-per-owner=" + std::to_string(CONNECTS_PER_OWNER), "--limit",
                             "waiting-per-owner=" + std::to_string(WAITING_PER_OWNER), "--limit",
                             "connect-timeout-ms=600000"}) {}
};

// One user's connects to a destination that never answers fill that user's share and line, and
// more; another user's connections through the tunnel are relayed while they hang and after that
// user has closed them all.
TEST_F(ZoclientdTcpRelayShares, OneUsersHangingConnectsDoNotHoldUpAnother) {
    constexpr int FLOOD = 5 * (CONNECTS_PER_OWNER + WAITING_PER_OWNER);
    ASSERT_TRUE(droppingDestination());
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    const pid_t flood = forkAs(RELAY_NOBODY, RELAY_NOBODY, [&] {
        close(hold[1]);
        const sockaddr_in to{AF_INET, htons(DIRECT_PORT), {htonl(DROPPING_ADDRESS)}, {}};
        for (int index = 0; index < FLOOD; ++index) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (fd < 0 ||
                (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS))
                return 1;
        }
        uint8_t byte = 0;
        return read(hold[0], &byte, 1) >= 0 ? 0 : 1;
    });
    close(hold[0]);
    // The controller has let the user's share through to the destination, which holds them.
    ASSERT_TRUE(becomes([&] { return askedFor(flood).size() == CONNECTS_PER_OWNER; }));
    echoThroughTheTunnel(1u << 20, 8, RELAY_SOMEONE_ELSE);
    EXPECT_EQ(askedFor(flood).size(), static_cast<size_t>(CONNECTS_PER_OWNER)) << "the user's share grew";

    close(hold[1]);
    EXPECT_EQ(exitCodeOf(flood), 0);
    echoThroughTheTunnel(1u << 20, 9, RELAY_SOMEONE_ELSE);
}

class ZoclientdTcpRelayConnectTimeout : public ZoclientdTcpRelay {
protected:
    ZoclientdTcpRelayConnectTimeout() : ZoclientdTcpRelay({"--limit", "connect-timeout-ms=300"}) {}
};

// A connect the destination never answers is given up: the application's connection is reset and
// the relay keeps nothing of it.
TEST_F(ZoclientdTcpRelayConnectTimeout, AConnectNeverAnsweredIsGivenUpAndTheApplicationReset) {
    ASSERT_TRUE(droppingDestination());
    const int idle = descriptorCount(daemon.pid);
    ASSERT_GT(idle, 0);
    const pid_t child =
        forkAs(RELAY_NOBODY, RELAY_NOBODY, [] { return resetBeforeAnyByte(DIRECT_PORT, DROPPING_ADDRESS); });
    EXPECT_EQ(exitCodeOf(child), 0) << "not reset";
    EXPECT_EQ(askedFor(child).size(), 1u);
    EXPECT_TRUE(becomes([&] { return descriptorCount(daemon.pid) == idle; }))
        << descriptorCount(daemon.pid) << " descriptors, " << idle << " when idle";
}

// A share of connections per user, and how many of one user's connections it lets through (0:
// fewer than asked, as the descriptors allow).
struct Crowding {
    const char* name;
    const char* share;
    size_t through;
};

// Short lines, and either a small share of connections per user or none below what the descriptors allow.
class ZoclientdTcpRelayCrowded : public ZoclientdTcpRelay, public testing::WithParamInterface<Crowding> {
protected:
    ZoclientdTcpRelayCrowded()
        : ZoclientdTcpRelay({"--limit", "waiting-per-owner=2", "--limit",
                             std::string("connections-per-owner=") + GetParam().share}) {}
};

// One user's idle connections would take the relay's last descriptors: that user is held to its
// share, or its oldest connection goes, and another user's connection is relayed.
TEST_P(ZoclientdTcpRelayCrowded, OneUserHoldingTheRelaysDescriptorsDoesNotKeepAnotherOut) {
    constexpr int CROWD = 12;
    // Room for a few relayed connections beside the spare the relay keeps.
    ASSERT_TRUE(limitDaemonDescriptors(60));
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    const pid_t crowd = crowdThroughTheTunnel(CROWD, hold);
    const std::vector<int> arrived = acceptArrived();
    EXPECT_LT(arrived.size(), static_cast<size_t>(CROWD)) << "the limit held nothing back";
    if (GetParam().through != 0) {
        EXPECT_EQ(arrived.size(), GetParam().through) << "not held to its share";
    }
    echoThroughTheTunnel(64u << 10, 10, RELAY_SOMEONE_ELSE);
    close(hold[1]);
    EXPECT_EQ(exitCodeOf(crowd), 0);
    for (const int connection : arrived)
        close(connection);
}

INSTANTIATE_TEST_SUITE_P(ByShare, ZoclientdTcpRelayCrowded,
                         testing::Values(Crowding{"heldToItsShare", "3", 3},
                                         Crowding{"itsOldestGoes", "1000000", 0}),
                         [](const testing::TestParamInfo<Crowding>& info) {
                             return std::string(info.param.name);
                         });

// Two users' shares, or all the descriptors two users took; a daemon with few descriptors, so
// that floods of a few hundred connects reach them, and a connection whose application has ended
// its side asked after every second.
struct TwoHolders {
    const char* name;
    std::vector<std::string> limits;
    // Whether the shares leave room: no connection of theirs is reset for a third user's.
    bool roomLeft;
};

// Processes killed and waited for at the latest when it goes, whatever failed before.
struct KilledProcesses {
    ~KilledProcesses() { killAll(); }
    void killAll() {
        for (const pid_t process : processes) {
            kill(process, SIGKILL);
            exitCodeOf(process);
        }
        processes.clear();
    }
    std::vector<pid_t> processes;
};

class ZoclientdTcpRelayThreeUsers : public ZoclientdTcpRelay, public testing::WithParamInterface<TwoHolders> {
protected:
    static constexpr unsigned DESCRIPTORS = 600;
    static constexpr int FLOOD = 150;

    ZoclientdTcpRelayThreeUsers() : ZoclientdTcpRelay(limits(), DESCRIPTORS) {}

    static std::vector<std::string> limits() {
        std::vector<std::string> all = {"--limit", "flows=8", "--limit", "application-probe-ms=1000"};
        for (const std::string& limit : GetParam().limits)
            all.insert(all.end(), {"--limit", limit});
        return all;
    }
};

// Two users fill what they may hold with connections that a server of theirs keeps; a third user's
// download is answered. Once the two are killed, the daemon holds nothing of theirs though the
// server still keeps its side: a connection whose application is gone ends once the kernel lets
// that application's end go.
TEST_P(ZoclientdTcpRelayThreeUsers, AThirdUserIsServedAndTheKilledTwoLeaveNothing) {
    // The kernel's wait after a closed socket's end, of this namespace, made short.
    ASSERT_TRUE(runQuietly({"sysctl", "-qw", "net.ipv4.tcp_fin_timeout=1"}));
    const int idle = descriptorCount(daemon.pid);
    ASSERT_GT(idle, 0);
    KilledProcesses floods;
    for (const uid_t user : {RELAY_NOBODY, RELAY_SOMEONE_ELSE})
        floods.processes.push_back(forkAs(user, user, [] {
            for (int index = 0; index < FLOOD; ++index)
                connectTo(REMOTE_ADDRESS, DIRECT_PORT);
            pause();
            return 0;
        }));
    const std::vector<int> kept = acceptArrived(direct);
    EXPECT_GT(kept.size(), 2u * FLOOD / 10);
    EXPECT_LT(kept.size(), 2u * FLOOD) << "the daemon held nothing back";

    const std::vector<uint8_t> body = patternBytes(64u << 10, 11);
    ChildProgram curl({"setpriv", "--reuid=4249", "--regid=4249", "--clear-groups", "curl", "-sS",
                       "--max-time", "60", "http://10.20.1.7/file"},
                      std::string(std::getenv("AMBREL_ROOT")) + "/curl.out");
    uint8_t header[19] = {};
    const int connection = acceptTunneled(header);
    ASSERT_GE(connection, 0) << "the third user's connection did not reach the tunnel";
    answerGet(connection, body);
    close(connection);
    ASSERT_EQ(curl.wait(), 0) << curl.output().substr(0, 200);
    EXPECT_TRUE(curl.output() == std::string(body.begin(), body.end())) << curl.output().size() << " bytes";
    if (GetParam().roomLeft) {
        size_t ended = 0;
        for (const int side : kept) {
            uint8_t byte = 0;
            ended += recv(side, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN ? 0 : 1;
        }
        EXPECT_EQ(ended, 0u) << "of " << kept.size() << " connections of the two users ended";
    }

    floods.killAll();
    EXPECT_TRUE(becomes([&] { return descriptorCount(daemon.pid) == idle; }, std::chrono::seconds(60)))
        << descriptorCount(daemon.pid) << " descriptors, " << idle << " when idle";
    for (const int fd : kept)
        close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    ByShare, ZoclientdTcpRelayThreeUsers,
    testing::Values(TwoHolders{"theirSharesLeaveRoom", {}, true},
                    TwoHolders{"roomIsMadeFromTheLargest",
                               {"connections-per-owner=1000000", "waiting-per-owner=1000000"},
                               false}),
    [](const testing::TestParamInfo<TwoHolders>& info) { return std::string(info.param.name); });

// Two users' floods, accepted while the controller has not answered the connections passed on
// before them: those take their own sockets and pipes only once answered, and still find them; the
// daemon serves another user after.
class ZoclientdTcpRelayUnanswered : public ZoclientdTcpRelay {
protected:
    ZoclientdTcpRelayUnanswered()
        : ZoclientdTcpRelay({"--limit", "flows=8", "--limit", "connections-per-owner=1000000", "--limit",
                             "waiting-per-owner=1000000"},
                            600) {}
};

TEST_F(ZoclientdTcpRelayUnanswered, AFloodAcceptedMeanwhileLeavesTheConnectionsPassedOnTheirRoom) {
    const uint16_t relayPort = relayPortInTable(false);
    ASSERT_NE(relayPort, 0);
    gate.shut();
    KilledProcesses flood;
    for (const uid_t user : {RELAY_NOBODY, RELAY_SOMEONE_ELSE}) {
        int connected[2];
        ASSERT_EQ(pipe(connected), 0);
        flood.processes.push_back(forkAs(user, user, [&] {
            close(connected[0]);
            for (int index = 0; index < 300; ++index)
                connectTo(REMOTE_ADDRESS, DIRECT_PORT);
            close(connected[1]);
            pause();
            return 0;
        }));
        close(connected[1]);
        uint8_t byte = 0;
        ASSERT_EQ(read(connected[0], &byte, 1), 0);
        close(connected[0]);
    }
    // Every connection of the flood taken from the kernel's queue before the answers come.
    ASSERT_TRUE(becomes([&] { return receiveQueueOf(relayPort, 0) == 0; }));
    gate.let();
    const std::vector<int> arrived = acceptArrived(direct);
    EXPECT_FALSE(arrived.empty());

    ChildProgram curl({"setpriv", "--reuid=4249", "--regid=4249", "--clear-groups", "curl", "-sS",
                       "--max-time", "60", "http://10.20.1.7/file"},
                      std::string(std::getenv("AMBREL_ROOT")) + "/curl.out");
    uint8_t header[19] = {};
    const int connection = acceptTunneled(header);
    ASSERT_GE(connection, 0) << "another user's connection did not reach the tunnel";
    answerGet(connection, patternBytes(1024, 12));
    close(connection);
    EXPECT_EQ(curl.wait(), 0) << curl.output().substr(0, 200);
    flood.killAll();
    for (const int fd : arrived)
        close(fd);
}

} // namespace
} // namespace drivertest
