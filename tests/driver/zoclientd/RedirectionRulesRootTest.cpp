// test-label: root
#include "driver/zoclientd/rules/RedirectionRules.h"
#include "fixtures/driver/zoclientd/TestSockets.h"
#include "fixtures/network/OwnNetworkNamespaceTest.h"
#include "fixtures/process/ProgramOutput.h"
#include "fixtures/process/RunQuietly.h"
#include "platform/net/ConnectionOrigin.h"
#include "platform/net/SocketHolders.h"
#include "platform/net/SocketPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/netfilter_ipv4.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace drivertest {
namespace {

using zoclientd::RedirectionRules;

constexpr gid_t REDIRECT_CONTROLLER_GROUP = 4244;
// The installed program's memberless group.
constexpr gid_t REDIRECT_DIRECT_GROUP = 4246;
constexpr uid_t NOBODY = 65534;
constexpr uint32_t FAR_ADDRESS = 0x0A090909;  // 10.9.9.9, a local address of the namespace
constexpr uint32_t NEAR_ADDRESS = 0x0A090901; // 10.9.9.1, another one

int listenerOn(uint32_t address, uint16_t port) {
    const int fd = boundTestSocket(SOCK_STREAM, address, port);
    if (fd >= 0 && listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// In a child: takes the uid and gid and connects, from the source address when one is given; the
// socket, or -1.
int connectAndKeep(uid_t uid, gid_t gid, uint32_t address, uint16_t port, uint32_t source = 0) {
    // The uid goes last: without root the group calls would be refused. Emptying the supplementary
    // groups leaves the given gid as the only group of the child.
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
        return -1;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 fixes the address alone and leaves the port to the kernel.
    const sockaddr_in from{AF_INET, 0, {htonl(source)}, {}};
    if (source != 0 && bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(port);
    return connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 ? fd : -1;
}

// Connects to the address as a child of that uid and gid; true when the connect succeeded.
bool connectAs(uid_t uid, gid_t gid, uint32_t address, uint16_t port, uint32_t source = 0) {
    // The kernel completes the handshake without an accept, so the connection stays queued at its
    // listener after the child has exited. The child's exit code is all that comes back.
    const pid_t child = fork();
    if (child == 0)
        _exit(connectAndKeep(uid, gid, address, port, source) >= 0 ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class RedirectionRulesTest : public OwnNetworkNamespaceTest {
protected:
    void SetUp() override {
        OwnNetworkNamespaceTest::SetUp();
        // A skip or fatal failure in the base only returns from the base's SetUp, so it has to be
        // asked for here.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(runQuietly({"ip", "route", "add", "local", "10.9.9.0/24", "dev", "lo"}));
        relay = listenerOn(INADDR_LOOPBACK, 0);
        direct = listenerOn(FAR_ADDRESS, 80);
        ASSERT_GE(relay, 0);
        ASSERT_GE(direct, 0);
    }
    void TearDown() override {
        close(relay);
        close(direct);
    }

    // Which listener the connection reached: "relay" (with the original destination it saw),
    // "direct" or "none".
    std::string whereItWent() {
        pollfd both[2] = {{relay, POLLIN, 0}, {direct, POLLIN, 0}};
        // A connect that succeeded is queued on one of them, at the latest once its ACK is through.
        if (poll(both, 2, 5000) <= 0)
            return "none";
        const bool relayed = both[0].revents != 0;
        // Accepting also empties the queue; a connection left there would be taken for the next
        // one's result.
        const int accepted = accept4(relayed ? relay : direct, nullptr, nullptr, SOCK_CLOEXEC);
        std::string where = relayed ? "relay" : "direct";
        if (relayed) {
            sockaddr_in original{};
            socklen_t length = sizeof original;
            char text[INET_ADDRSTRLEN] = {};
            // Redirection rewrites the destination, so the address first dialled has to be asked
            // of connection tracking. If that fails, the plain "relay" matches no expected text.
            if (getsockopt(accepted, SOL_IP, SO_ORIGINAL_DST, &original, &length) == 0)
                where += std::string(" to ") + inet_ntop(AF_INET, &original.sin_addr, text, sizeof text) +
                         ":" + std::to_string(ntohs(original.sin_port));
        }
        close(accepted);
        return where;
    }

    int relay = -1;
    int direct = -1;
};

TEST_F(RedirectionRulesTest, OnlyOrdinaryUsersConnectionsOutsideTheExceptionsAreCaught) {
    struct Case {
        const char* what;
        uid_t uid;
        gid_t gid;
        std::vector<ExceptionRange> exceptions;
        const char* expected;
        uint32_t source = 0; // the connection's own address; 0: the far one, which is local here
    };
    const std::vector<Case> cases = {
        {"an ordinary user", NOBODY, NOBODY, {}, "relay to 10.9.9.9:80"},
        {"root", 0, 0, {}, "direct"},
        {"the controller group", NOBODY, REDIRECT_CONTROLLER_GROUP, {}, "direct"},
        {"the installed program's group", NOBODY, REDIRECT_DIRECT_GROUP, {}, "direct"},
        {"another group", NOBODY, REDIRECT_DIRECT_GROUP + 1, {}, "relay to 10.9.9.9:80"},
        {"both ends excepted", NOBODY, NOBODY, {{0x0A090900, 0x0A0909FF}}, "direct"},
        {"only another address excepted", NOBODY, NOBODY, {{0x0A0909C8, 0x0A0909C8}}, "relay to 10.9.9.9:80"},
        {"only the far end excepted",
         NOBODY,
         NOBODY,
         {{FAR_ADDRESS, FAR_ADDRESS}},
         "relay to 10.9.9.9:80",
         NEAR_ADDRESS},
        {"only the near end excepted",
         NOBODY,
         NOBODY,
         {{NEAR_ADDRESS, NEAR_ADDRESS}},
         "relay to 10.9.9.9:80",
         NEAR_ADDRESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RedirectionRules rules(REDIRECT_CONTROLLER_GROUP, boundPortOf(relay), 0, REDIRECT_DIRECT_GROUP);
        ASSERT_TRUE(rules.apply(c.exceptions));
        ASSERT_TRUE(connectAs(c.uid, c.gid, FAR_ADDRESS, 80, c.source));
        EXPECT_EQ(whereItWent(), c.expected);
    }
    // Loopback destinations pass, and with the rules gone everything does.
    const int local = listenerOn(INADDR_LOOPBACK, 0);
    {
        RedirectionRules rules(REDIRECT_CONTROLLER_GROUP, boundPortOf(relay));
        ASSERT_TRUE(rules.apply({}));
        // Neither fixture listener is the target: had the rules caught this connect, it would wait
        // at the relay and the poll on this listener would time out.
        ASSERT_TRUE(connectAs(NOBODY, NOBODY, INADDR_LOOPBACK, boundPortOf(local)));
        pollfd entry{local, POLLIN, 0};
        EXPECT_EQ(poll(&entry, 1, 5000), 1);
        rules.remove();
        EXPECT_EQ(programOutput({"nft", "list", "tables"}), "");
        ASSERT_TRUE(connectAs(NOBODY, NOBODY, FAR_ADDRESS, 80));
        EXPECT_EQ(whereItWent(), "direct");
    }
    close(local);
}

TEST_F(RedirectionRulesTest, TheApplicationBehindARedirectedConnectionIsFound) {
    RedirectionRules rules(REDIRECT_CONTROLLER_GROUP, boundPortOf(relay));
    ASSERT_TRUE(rules.apply({}));
    // The child blocks reading this pipe until the test closes the write end, which ends the read
    // with 0. The child must close its own copy of that end first, or the read would never finish.
    int hold[2];
    ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Connected, it keeps its socket until the test has looked.
        char done;
        close(hold[1]);
        const bool connected = connectAndKeep(NOBODY, NOBODY, FAR_ADDRESS, 80) >= 0;
        _exit(connected && read(hold[0], &done, 1) >= 0 ? 0 : 1);
    }
    close(hold[0]);
    pollfd entry{relay, POLLIN, 0};
    ASSERT_EQ(poll(&entry, 1, 5000), 1);
    const int accepted = accept4(relay, nullptr, nullptr, SOCK_CLOEXEC);
    platform::Ipv4Endpoint source;
    platform::Ipv4Endpoint original;
    ASSERT_TRUE(platform::connectionOrigin(accepted, source, original)) << std::strerror(errno);
    platform::SocketPeer peer;
    ASSERT_TRUE(platform::redirectedSocket(source, original, peer)) << std::strerror(errno);
    EXPECT_EQ(peer.uid, NOBODY);
    // A process first looked at that does not hold the socket changes nothing: the others are
    // looked through.
    const int likelyHolders[] = {0, child, getpid(), 0x3FFFFFFF};
    for (const int likely : likelyHolders) {
        platform::SocketHolders holders;
        int holder = platform::SocketHolders::kNotYet;
        // kNotYet means the search is unfinished and goes on with the next call; the bound keeps a
        // search that never ends from hanging the test.
        for (int turn = 0; turn < 100000 && holder == platform::SocketHolders::kNotYet; ++turn)
            holder = holders.holderOf(peer.inode, peer.uid, likely);
        EXPECT_EQ(holder, child) << "looked first at " << likely;
    }
    close(hold[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Once the application's socket is gone, nothing is named for it.
    EXPECT_FALSE(platform::redirectedSocket(source, original, peer));
    close(accepted);
}

TEST(RedirectionRulesMerge, OverlappingAndAdjacentRangesJoinAndEmptyOnesGo) {
    // 5 and 6 are neighbours, so 1-5 and 6-8 become 1-8; 20-30 and 25-40 overlap into 20-40; 50-49
    // ends before it starts and is dropped. The last two reach the highest address, where adding
    // one to the end would wrap to 0.
    const std::vector<ExceptionRange> got = RedirectionRules::merged(
        {{20, 30}, {1, 5}, {6, 8}, {25, 40}, {50, 49}, {0xFFFFFFF0, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF}});
    const std::vector<ExceptionRange> expected = {{1, 8}, {20, 40}, {0xFFFFFFF0, 0xFFFFFFFF}};
    EXPECT_EQ(got, expected);
}

} // namespace
} // namespace drivertest
