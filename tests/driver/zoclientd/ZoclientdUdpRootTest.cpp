// test-label: root
#include "driver/common/AddressMapping.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/RedirectHeader.h"
#include "fixtures/driver/control/PolicyController.h"
#include "fixtures/driver/zoclientd/RedirectionState.h"
#include "fixtures/driver/zoclientd/RelayPeers.h"
#include "fixtures/driver/zoclientd/TestSockets.h"
#include "fixtures/driver/zoclientd/ZoclientdTest.h"
#include "fixtures/process/ChildProgram.h"
#include "fixtures/process/ProgramOutput.h"
#include "fixtures/process/RunQuietly.h"
#include "platform/device/SocketDeviceIo.h"
#include "platform/files/Paths.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace drivertest {
namespace {

constexpr gid_t UDP_CONTROLLER_GROUP = 4245;
constexpr uint32_t LOCAL_ADDRESS = 0x0A630001;  // 10.99.0.1, on the namespace's own interface
constexpr uint32_t CAUGHT_ADDRESS = 0x0A630036; // 10.99.0.54, routed there, no host behind it
constexpr uint16_t CAUGHT_PORT = 5300;

// Sends "ping" to the address and port given, then prints the first answer and where it came from.
const char* const PING = "import socket, sys\n"
                         "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                         "s.settimeout(10)\n"
                         "s.sendto(b'ping', (sys.argv[1], int(sys.argv[2])))\n"
                         "data, source = s.recvfrom(100)\n"
                         "print(data.decode(), '%s:%d' % source)\n";

std::string dotted(uint32_t hostOrder) {
    in_addr address{htonl(hostOrder)};
    return inet_ntoa(address);
}

// Whether both the table and the routing rule reach the state wanted within the bound.
bool redirectionBecomes(bool wanted, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    return holdsWithin(
        [wanted] { return zoclientTablePresent() == wanted && datagramRoutingRulePresent() == wanted; },
        bound);
}

struct Received {
    std::vector<uint8_t> bytes;
    sockaddr_in from{};
};

std::optional<Received> receiveWithin(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) != 1)
        return std::nullopt;
    Received got;
    got.bytes.resize(65536);
    socklen_t size = sizeof got.from;
    const ssize_t length =
        recvfrom(fd, got.bytes.data(), got.bytes.size(), 0, reinterpret_cast<sockaddr*>(&got.from), &size);
    if (length < 0)
        return std::nullopt;
    got.bytes.resize(static_cast<size_t>(length));
    return got;
}

void answer(int fd, const Received& to, const std::vector<uint8_t>& bytes) {
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to.from), sizeof to.from);
}

// A DNS answer to the query: the question echoed, one A record 192.0.2.7.
std::vector<uint8_t> dnsAnswer(std::vector<uint8_t> query) {
    if (query.size() < 12)
        return {};
    query[2] = 0x81;
    query[3] = 0x80;
    query[7] = 1;  // one answer
    query[9] = 0;  // no authority
    query[11] = 0; // no additional records (dig's OPT record is dropped with them)
    size_t end = 12;
    while (end < query.size() && query[end] != 0)
        end += query[end] + 1;
    query.resize(std::min(query.size(), end + 5));
    const uint8_t record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 7};
    query.insert(query.end(), std::begin(record), std::end(record));
    return query;
}

class ZoclientdUdp : public ZoclientdTest {
protected:
    explicit ZoclientdUdp(std::vector<std::string> limits = {})
        : ZoclientdTest(UDP_CONTROLLER_GROUP, std::move(limits)), controller(io) {}

    void SetUp() override {
        ZoclientdTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(runQuietly({"ip", "link", "add", "d0", "type", "veth", "peer", "name", "d1"}));
        ASSERT_TRUE(runQuietly({"ip", "addr", "add", "10.99.0.1/24", "dev", "d0"}));
        ASSERT_TRUE(runQuietly({"ip", "link", "set", "d0", "up"}));
        ASSERT_TRUE(runQuietly({"ip", "link", "set", "d1", "up"}));
        peer = boundTestSocket(SOCK_DGRAM, 0x7F000001, 0);
        ASSERT_GE(peer, 0);
        peerPort = boundPortOf(peer);
        ASSERT_EQ(controller.activate({{0x7F000001, 0x7F000001}, {0, 0}}, true), 0u);
        ASSERT_TRUE(redirectionBecomes(true));
    }

    void TearDown() override {
        stopAnswering();
        if (peer >= 0)
            close(peer);
    }

    // The controller accepts every datagram with a rewrite to the peer, and maps the peer back to
    // the caught destination, as the tunnels' controller does.
    void answerRequests(uint32_t originalAddress = CAUGHT_ADDRESS, uint16_t originalPort = CAUGHT_PORT) {
        AddressMapping mapping;
        mapping.key = {0x7F000001, peerPort};
        mapping.originalPeer = {originalAddress, originalPort};
        std::vector<uint8_t> input(AddressMapping::SIZE);
        mapping.write(input.data());
        ASSERT_EQ(controller.control(IOCTL_CMD_ADD_INCOMING_UDP_ADDRESS, input, 0, nullptr, true), 0u);
        answering = std::thread([this] {
            while (!stopping) {
                if (!controller.waitForRequest(100))
                    continue;
                while (std::optional<PolicyInfo> request = controller.nextRequest()) {
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        requests.push_back(*request);
                    }
                    request->decision = POLICY_DECISION_ACCEPT;
                    if (request->direction == POLICY_DIRECTION_OUTGOING) {
                        request->remoteRewriteAddress = 0x7F000001;
                        request->remoteRewritePort = peerPort;
                    }
                    controller.answer(*request);
                }
            }
        });
    }

    void stopAnswering() {
        stopping = true;
        if (answering.joinable())
            answering.join();
    }

    std::vector<PolicyInfo> requestsSeen() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

    // The program run as the user (65534 unless said) with only the groups given.
    static std::vector<std::string> asSomeone(gid_t group, std::vector<std::string> program,
                                              uid_t user = 65534) {
        std::vector<std::string> command = {"setpriv", "--reuid=" + std::to_string(user),
                                            "--regid=" + std::to_string(group), "--clear-groups", "--"};
        command.insert(command.end(), program.begin(), program.end());
        return command;
    }

    std::string logPath(const char* name) const { return platform::Paths::root() + "/" + name + ".log"; }

    // Someone's program sending "ping" to the caught destination, started.
    std::unique_ptr<ChildProgram> pingCaughtDestination() {
        return std::make_unique<ChildProgram>(
            asSomeone(65534,
                      {"/usr/bin/python3", "-c", PING, dotted(CAUGHT_ADDRESS), std::to_string(CAUGHT_PORT)}),
            logPath("ping"));
    }

    // One ping of someone's program through the daemon, answered: its flow stays open.
    void pingAnswered() {
        answerRequests();
        const std::unique_ptr<ChildProgram> app = pingCaughtDestination();
        const std::optional<Received> got = receiveWithin(peer, 10000);
        ASSERT_TRUE(got.has_value());
        answer(peer, *got, {'p', 'o', 'n', 'g'});
        ASSERT_EQ(app->wait(), 0) << app->output();
    }

    platform::SocketDeviceIo io;
    zoclient::fixture::PolicyController controller;
    int peer = -1;
    uint16_t peerPort = 0;
    std::thread answering;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<PolicyInfo> requests;
};

TEST_F(ZoclientdUdp, ADatagramReachesThePeerWithItsHeaderAndTheReplyComesFromItsDestination) {
    answerRequests();
    const std::unique_ptr<ChildProgram> ping = pingCaughtDestination();
    ChildProgram& app = *ping;
    const std::optional<Received> got = receiveWithin(peer, 10000);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->bytes.size(), RedirectHeader::SIZE + 4);
    const RedirectHeader header = RedirectHeader::read(got->bytes.data());
    EXPECT_TRUE(header.hasStandardForm());
    EXPECT_EQ(ntohl(header.remoteAddress), CAUGHT_ADDRESS);
    EXPECT_EQ(header.remotePort, CAUGHT_PORT);
    EXPECT_EQ(header.processId, static_cast<uint32_t>(app.processId()));
    EXPECT_EQ(ntohl(header.localAddress), LOCAL_ADDRESS);
    EXPECT_NE(header.localPort, 0);
    EXPECT_EQ(std::string(got->bytes.begin() + RedirectHeader::SIZE, got->bytes.end()), "ping");
    // The daemon's own socket sends it, from loopback.
    EXPECT_EQ(ntohl(got->from.sin_addr.s_addr), 0x7F000001u);

    const pid_t appPid = app.processId();
    answer(peer, *got, {'p', 'o', 'n', 'g'});
    EXPECT_EQ(app.wait(), 0) << app.output();
    EXPECT_EQ(app.output(), "pong " + dotted(CAUGHT_ADDRESS) + ":" + std::to_string(CAUGHT_PORT) + "\n");

    // The registration of the application's receiver is asked for too, as the socket layer's would be.
    std::vector<PolicyInfo> seen = requestsSeen();
    ASSERT_EQ(seen.size(), 2u);
    std::sort(seen.begin(), seen.end(),
              [](const PolicyInfo& a, const PolicyInfo& b) { return a.direction < b.direction; });
    const PolicyInfo& receiver = seen[0];
    const PolicyInfo& datagram = seen[1];
    EXPECT_EQ(receiver.direction, POLICY_DIRECTION_INCOMING);
    EXPECT_EQ(receiver.remotePort, 0u);
    EXPECT_EQ(receiver.localAddress, LOCAL_ADDRESS);
    EXPECT_EQ(receiver.localPort, header.localPort);
    EXPECT_EQ(datagram.direction, POLICY_DIRECTION_OUTGOING);
    EXPECT_EQ(datagram.protocol, POLICY_PROTOCOL_UDP);
    EXPECT_EQ(datagram.remoteAddress, CAUGHT_ADDRESS);
    EXPECT_EQ(datagram.remotePort, CAUGHT_PORT);
    EXPECT_EQ(datagram.localPort, header.localPort);
    for (const PolicyInfo& request : seen)
        EXPECT_EQ(request.processId, static_cast<uint32_t>(appPid));
}

TEST_F(ZoclientdUdp, DigIsAnsweredThroughTheDaemon) {
    answerRequests();
    ChildProgram dig(asSomeone(65534, {"dig", "@" + dotted(CAUGHT_ADDRESS), "-p", std::to_string(CAUGHT_PORT),
                                       "+tries=1", "+time=10", "+short", "host.remote.test", "A"}),
                     logPath("dig"));
    const std::optional<Received> query = receiveWithin(peer, 10000);
    ASSERT_TRUE(query.has_value());
    ASSERT_GT(query->bytes.size(), RedirectHeader::SIZE + 12);
    answer(peer, *query, dnsAnswer({query->bytes.begin() + RedirectHeader::SIZE, query->bytes.end()}));
    EXPECT_EQ(dig.wait(), 0) << dig.output();
    EXPECT_EQ(dig.output(), "192.0.2.7\n");
}

// On the real clock, with a flow open and its minute running, the daemon waits rather than spins.
TEST_F(ZoclientdUdp, TheDaemonIdlesWhileAFlowWaitsToEnd) {
    ASSERT_NO_FATAL_FAILURE(pingAnswered());
    const long before = cpuTicks(daemon.pid);
    // A measured interval, not a wait for anything: a spinning thread would use all of it.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(cpuTicks(daemon.pid) - before, sysconf(_SC_CLK_TCK) / 10) << "more than 5% of a processor";
}

// The sockets among a process's descriptors, local datagram sockets aside: the system log's
// socket comes and goes with the logger's answers, under load even while a test counts.
size_t socketsOf(pid_t process) {
    const std::string folder = "/proc/" + std::to_string(process);
    std::set<std::string> localDatagram;
    std::ifstream table(folder + "/net/unix");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string number, references, protocol, flags, type, state, inode;
        if (fields >> number >> references >> protocol >> flags >> type >> state >> inode && type == "0002")
            localDatagram.insert(inode);
    }
    size_t count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/fd", ignored)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        if (target.rfind("socket:[", 0) == 0 && localDatagram.count(target.substr(8, target.size() - 9)) == 0)
            ++count;
    }
    return count;
}

class ZoclientdUdpControlEnds : public ZoclientdUdp, public testing::WithParamInterface<bool> {};

// A flow's socket goes when control ends, with the table, not a minute later.
TEST_P(ZoclientdUdpControlEnds, EveryFlowsSocketGoesWithTheControl) {
    const size_t before = socketsOf(daemon.pid);
    ASSERT_NO_FATAL_FAILURE(pingAnswered());
    EXPECT_EQ(socketsOf(daemon.pid), before + 1) << "the flow's own socket";

    stopAnswering();
    if (GetParam()) {
        io.close();
    } else {
        std::vector<uint8_t> output;
        ASSERT_EQ(io.control(IOCTL_CMD_INACTIVATE_DRIVER, true, {}, 0, output), 0u);
    }
    EXPECT_TRUE(redirectionBecomes(false));
    EXPECT_TRUE(holdsWithin([&] { return socketsOf(daemon.pid) == before - (GetParam() ? 1 : 0); },
                            std::chrono::seconds(5)))
        << socketsOf(daemon.pid) << " sockets, " << before << " before";
}

INSTANTIATE_TEST_SUITE_P(ByEnd, ZoclientdUdpControlEnds, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "controllerCloses" : "inactivated");
                         });

struct Sender {
    const char* name;
    bool asRoot;
    gid_t group;
    bool caught;
};

class ZoclientdUdpSenders : public ZoclientdUdp, public testing::WithParamInterface<Sender> {};

// Only the datagram of an ordinary user is caught: root's and the controller group's go straight
// to a socket on the destination, with no header and no question to the controller.
TEST_P(ZoclientdUdpSenders, OnlyOrdinaryUsersAreCaught) {
    answerRequests(LOCAL_ADDRESS, 5301);
    const int destination = boundTestSocket(SOCK_DGRAM, LOCAL_ADDRESS, 5301);
    ASSERT_GE(destination, 0);
    std::vector<std::string> program = {"/usr/bin/python3", "-c", PING, dotted(LOCAL_ADDRESS), "5301"};
    ChildProgram app(GetParam().asRoot ? program : asSomeone(GetParam().group, program), logPath("sender"));
    const int expected = GetParam().caught ? peer : destination;
    const int other = GetParam().caught ? destination : peer;
    const std::optional<Received> got = receiveWithin(expected, 10000);
    ASSERT_TRUE(got.has_value());
    const size_t header = GetParam().caught ? RedirectHeader::SIZE : 0;
    EXPECT_EQ(std::string(got->bytes.begin() + static_cast<std::ptrdiff_t>(header), got->bytes.end()),
              "ping");
    answer(expected, *got, {'p', 'o', 'n', 'g'});
    EXPECT_EQ(app.wait(), 0) << app.output();
    EXPECT_EQ(app.output(), "pong " + dotted(LOCAL_ADDRESS) + ":5301\n");
    EXPECT_FALSE(receiveWithin(other, 0).has_value());
    // The datagram and the registration of its receiver.
    EXPECT_EQ(requestsSeen().size(), GetParam().caught ? 2u : 0u);
    close(destination);
}

INSTANTIATE_TEST_SUITE_P(BySender, ZoclientdUdpSenders,
                         testing::Values(Sender{"someone", false, 65534, true},
                                         Sender{"root", true, 0, false},
                                         Sender{"controllerGroup", false, UDP_CONTROLLER_GROUP, false}),
                         [](const testing::TestParamInfo<Sender>& info) {
                             return std::string(info.param.name);
                         });

// A datagram straight to the daemon's own socket, a destination the controller's exceptions let
// pass: a flow would send it there again, one flow after another until the table of flows is full
// and every user's datagrams are refused. It is dropped, no flow opens for it, and another user's
// datagrams go through as before.
TEST_F(ZoclientdUdp, ADatagramStraightToTheDaemonOpensNoFlowAndStopsNoOne) {
    const uint16_t port = relayPortInTable(true);
    ASSERT_NE(port, 0);
    const size_t before = socketsOf(daemon.pid);
    int sent[2];
    int hold[2];
    ASSERT_EQ(pipe(sent), 0);
    ASSERT_EQ(pipe(hold), 0);
    // Its socket stays open, so the daemon finds who sent it.
    const pid_t straight = forkAs(4247, 4247, [&] {
        close(hold[1]);
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to{AF_INET, htons(port), {htonl(INADDR_LOOPBACK)}, {}};
        uint8_t byte = 0;
        const bool done = fd >= 0 &&
                          sendto(fd, "loop", 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 4 &&
                          write(sent[1], &byte, 1) == 1;
        return done && read(hold[0], &byte, 1) >= 0 ? 0 : 1;
    });
    uint8_t byte = 0;
    ASSERT_EQ(read(sent[0], &byte, 1), 1);
    // The daemon reads the datagrams in order: once the ping's flow is open, the first was seen.
    ASSERT_NO_FATAL_FAILURE(pingAnswered());
    EXPECT_EQ(socketsOf(daemon.pid), before + 1) << "the ping's flow alone";
    for (int fd : {sent[0], sent[1], hold[1], hold[0]})
        close(fd);
    EXPECT_EQ(exitCodeOf(straight), 0);
}

// A reply that comes after the application closed its socket: the kernel's error about it, which
// quotes the reply, never goes out to the resource's network.
TEST_F(ZoclientdUdp, ALateReplyToAClosedSocketSendsNothingOut) {
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"nft", "add", "table", "ip", "probe"},
             {"nft", "add", "chain", "ip", "probe", "post",
              "{ type filter hook postrouting priority 300; policy accept; }"},
             {"nft", "add", "rule", "ip", "probe", "post", "oifname", "d0", "ip", "daddr",
              dotted(CAUGHT_ADDRESS), "counter"},
         })
        ASSERT_TRUE(runQuietly(command)) << command[3] << " " << command[4];
    answerRequests();
    int closing[2];
    ASSERT_EQ(pipe(closing), 0);
    // The socket stays open until the daemon has relayed its query, so that a flow is opened for it.
    const pid_t application = forkAs(65534, 65534, [&] {
        close(closing[1]);
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to{AF_INET, htons(CAUGHT_PORT), {htonl(CAUGHT_ADDRESS)}, {}};
        uint8_t byte = 0;
        return fd >= 0 && sendto(fd, "query", 5, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 5 &&
                       read(closing[0], &byte, 1) >= 0
                   ? 0
                   : 1;
    });
    close(closing[0]);
    const std::optional<Received> query = receiveWithin(peer, 10000);
    ASSERT_TRUE(query.has_value());
    close(closing[1]);
    ASSERT_EQ(exitCodeOf(application), 0);
    const uint64_t unreachable = datagramsToNoPort();
    const std::string secret = "PRIVATE-ANSWER-FROM-THE-RESOURCE";
    answer(peer, *query, std::vector<uint8_t>(secret.begin(), secret.end()));
    ASSERT_TRUE(
        holdsWithin([unreachable] { return datagramsToNoPort() > unreachable; }, std::chrono::seconds(10)))
        << "the reply was not delivered";
    // Root's own datagram leaves behind whatever the kernel sent before it.
    const int marker = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to{AF_INET, htons(9), {htonl(CAUGHT_ADDRESS)}, {}};
    ASSERT_EQ(sendto(marker, "marker", 6, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 6);
    close(marker);
    ASSERT_TRUE(holdsWithin([] { return packetsCounted("probe", "post") != 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(packetsCounted("probe", "post"), 1u) << "more than the marker left on the outer interface";
}

// Root's start of a daemon beside the serving one (a unit's restart while the service restarts
// it too), reaching the redirection before the one that serves a control socket elsewhere: it takes
// away neither the routing of caught datagrams nor, as it ends uncontrolled, the guard.
TEST_F(ZoclientdUdp, ADaemonStartedBesideTheServingOneTakesNothingOfItsRedirectionAway) {
    const std::string elsewhere = platform::Paths::root() + "/beside";
    std::filesystem::create_directories(elsewhere);
    ZoclientdProcess beside({"--group", std::to_string(UDP_CONTROLLER_GROUP)}, 0, elsewhere);
    ASSERT_TRUE(beside.ready());
    EXPECT_TRUE(datagramRoutingRulePresent());
    ASSERT_EQ(beside.stop(SIGTERM), 0);
    EXPECT_TRUE(datagramRoutingRulePresent());
    EXPECT_NE(programOutput({"nft", "list", "tables"}).find("table ip zo_guard"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(pingAnswered());
}

TEST_F(ZoclientdUdp, UncontrolledLeavesNoTableAndNoRoutingRule) {
    std::vector<uint8_t> output;
    ASSERT_EQ(io.control(IOCTL_CMD_INACTIVATE_DRIVER, true, {}, 0, output), 0u);
    EXPECT_TRUE(redirectionBecomes(false));
}

class ZoclientdUdpAtTheEnd : public ZoclientdUdp, public testing::WithParamInterface<int> {};

// The table goes with the daemon however it ends; a routing rule a killed daemon could not take
// away goes when the next one starts.
TEST_P(ZoclientdUdpAtTheEnd, NothingIsLeftOnceTheNextDaemonRuns) {
    ASSERT_NE(daemon.stop(GetParam()), -1);
    EXPECT_FALSE(zoclientTablePresent());
    EXPECT_EQ(datagramRoutingRulePresent(), GetParam() == SIGKILL);
    ZoclientdProcess next({"--group", std::to_string(UDP_CONTROLLER_GROUP)});
    ASSERT_TRUE(next.ready());
    EXPECT_FALSE(datagramRoutingRulePresent());
    EXPECT_FALSE(zoclientTablePresent());
}

INSTANTIATE_TEST_SUITE_P(BySignal, ZoclientdUdpAtTheEnd, testing::Values(SIGTERM, SIGKILL));

// Sends one datagram from each of many sockets to the address and port given, says so, and keeps
// them open until its input ends.
const char* const FLOOD =
    "import socket, sys\n"
    "held = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(int(sys.argv[3]))]\n"
    "for s in held:\n"
    "    s.sendto(b'flood', (sys.argv[1], int(sys.argv[2])))\n"
    "print('sent', flush=True)\n"
    "sys.stdin.read()\n";

// A small table of flows, so that one user's flood fills it cheaply.
class ZoclientdUdpShares : public ZoclientdUdp {
protected:
    static constexpr int FLOWS = 8;

    ZoclientdUdpShares() : ZoclientdUdp({"--limit", "flows=" + std::to_string(FLOWS)}) {}

    // A dig of the user (another than the flood's unless said) through the daemon, answered by the
    // tunnel's side (which skips the flood's datagrams): what dig printed.
    std::string digOfAnotherUser(uid_t user = 4247) {
        ChildProgram dig(asSomeone(user,
                                   {"dig", "@" + dotted(CAUGHT_ADDRESS), "-p", std::to_string(CAUGHT_PORT),
                                    "+tries=1", "+time=10", "+short", "host.remote.test", "A"},
                                   user),
                         logPath("dig"));
        for (;;) {
            const std::optional<Received> query = receiveWithin(peer, 15000);
            if (!query.has_value())
                break;
            if (query->bytes.size() <= RedirectHeader::SIZE + 12)
                continue;
            answer(peer, *query,
                   dnsAnswer({query->bytes.begin() + RedirectHeader::SIZE, query->bytes.end()}));
            break;
        }
        dig.wait();
        return dig.output();
    }
};

// One user's senders, each with one datagram, hold more flows than the table has; another user's
// query is answered while they hold them and after they end.
TEST_F(ZoclientdUdpShares, OneUsersSendersDoNotKeepAnotherUsersQueryOut) {
    answerRequests();
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const std::string log = logPath("flood");
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    const pid_t flood = forkAs(65534, 65534, [&] {
        close(input[1]);
        dup2(input[0], 0);
        dup2(out, 1);
        execl("/usr/bin/python3", "python3", "-c", FLOOD, dotted(CAUGHT_ADDRESS).c_str(),
              std::to_string(CAUGHT_PORT).c_str(), std::to_string(3 * FLOWS).c_str(), nullptr);
        return 127;
    });
    close(input[0]);
    close(out);
    ASSERT_TRUE(holdsWithin(
        [&] {
            std::ifstream said(log);
            std::string word;
            return static_cast<bool>(said >> word) && word == "sent";
        },
        std::chrono::seconds(20)));
    // The flood's datagrams have been read once the daemon asked about that many of them.
    ASSERT_TRUE(holdsWithin([&] { return requestsSeen().size() >= FLOWS; }, std::chrono::seconds(20)));
    EXPECT_EQ(digOfAnotherUser(), "192.0.2.7\n");

    close(input[1]);
    EXPECT_EQ(exitCodeOf(flood), 0);
    EXPECT_EQ(digOfAnotherUser(), "192.0.2.7\n");
}

// Sends from each of many sockets to the address and port given, without pause and ignoring
// refusals, after saying so; until it is killed.
const char* const FLOOD_WITHOUT_PAUSE =
    "import socket, sys\n"
    "held = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(int(sys.argv[3]))]\n"
    "print('sending', flush=True)\n"
    "while True:\n"
    "    for s in held:\n"
    "        try:\n"
    "            s.sendto(b'flood', (sys.argv[1], int(sys.argv[2])))\n"
    "        except OSError:\n"
    "            pass\n";

// A small rate of datagrams per user, so that one user's senders pass it many times over, and far
// below what even a daemon slowed by a sanitizer carries (each datagram is asked of the controller).
class ZoclientdUdpFlood : public ZoclientdUdp {
protected:
    ZoclientdUdpFlood() : ZoclientdUdp({"--limit", "datagrams-per-owner=50"}) {}
};

// One user's sockets send without pause, many times what the daemon's one socket can take; another
// user's query is still answered through the daemon, while they send.
TEST_F(ZoclientdUdpFlood, AnotherUsersDigIsAnsweredWhileOneUsersSocketsSendWithoutPause) {
    answerRequests();
    ChildProgram flood(asSomeone(65534, {"/usr/bin/python3", "-c", FLOOD_WITHOUT_PAUSE,
                                         dotted(CAUGHT_ADDRESS), std::to_string(CAUGHT_PORT), "200"}),
                       logPath("flood"));
    ASSERT_TRUE(
        holdsWithin([&] { return flood.output().rfind("sending", 0) == 0; }, std::chrono::seconds(20)));
    // The flood's flows are open: its datagrams reach the tunnel's side.
    ASSERT_TRUE(receiveWithin(peer, 10000).has_value());
    ChildProgram dig(asSomeone(4247,
                               {"dig", "@" + dotted(CAUGHT_ADDRESS), "-p", std::to_string(CAUGHT_PORT),
                                "+tries=2", "+time=5", "+short", "host.remote.test", "A"},
                               4247),
                     logPath("dig"));
    // The tunnel's side answers the query among the flood's datagrams; a bound, not a timing.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < bound) {
        const std::optional<Received> got = receiveWithin(peer, 1000);
        if (!got.has_value() || got->bytes.size() <= RedirectHeader::SIZE + 12)
            continue;
        answer(peer, *got, dnsAnswer({got->bytes.begin() + RedirectHeader::SIZE, got->bytes.end()}));
        answered = true;
    }
    EXPECT_TRUE(answered) << "the query did not reach the tunnel's side";
    dig.wait();
    EXPECT_EQ(dig.output(), "192.0.2.7\n");
    flood.stop();
}

// A resolver asks each query from a new port: a user alone has every flow of the table, and past
// them the idlest of its own make room, so none of its queries is dropped.
TEST_F(ZoclientdUdpShares, ALoneUsersQueriesFromNewPortsAreAllAnswered) {
    answerRequests();
    for (int query = 0; query < 2 * FLOWS; ++query)
        ASSERT_EQ(digOfAnotherUser(65534), "192.0.2.7\n") << "query " << query;
}

} // namespace
} // namespace drivertest
