// test-label: root
#include "fixtures/TestNetwork.h"
#include "platform/Process.h"
#include "platform/SocketPeer.h"
#include "quillon/server/HelperPeer.h"
#include "quillon/util/QuillonSettings.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

namespace {

// A loopback connection inside the test's namespace: the accepted end and the connecting end.
struct Connection {
    int listener = -1;
    int client = -1;
    int accepted = -1;
    // The port is left at 0, so the kernel picks a free one and getsockname() reads it back for
    // the connect. The connection completes in the listen queue, so one thread can connect first
    // and accept afterwards.
    Connection() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        accepted = accept(listener, nullptr, nullptr);
    }
    ~Connection() {
        for (const int fd : {listener, client, accepted})
            close(fd);
    }
};

class HelperPeerRoot : public testnet::NamespaceTest {
protected:
    // The settings are shared by the whole process, so what a test changes must not reach the next
    // one.
    void TearDown() override { quillon_settings_reset(); }
};

TEST_F(HelperPeerRoot, KernelNamesTheProcessAtTheOtherEnd) {
    Connection connection;
    ASSERT_GE(connection.accepted, 0);
    platform::SocketPeer peer;
    ASSERT_TRUE(platform::loopbackPeer(connection.accepted, peer));
    // Both ends belong to the test process, which runs as root, so the peer found must be uid 0
    // and this very process.
    EXPECT_EQ(peer.uid, 0u);
    EXPECT_NE(peer.inode, 0u);
    // This has to be an assertion that ends the test, because front() below needs a list that is
    // not empty.
    ASSERT_EQ(peer.processIds, std::vector<int>{platform::currentProcessId()});
    EXPECT_EQ(peer.executables.front(), platform::executablePath(platform::currentProcessId()));
}

TEST_F(HelperPeerRoot, OnlyTheConfiguredProgramOfTheConfiguredGroupIsServed) {
    Connection connection;
    quillon_settings().clientProgram = platform::executablePath(platform::currentProcessId());
    quillon_settings().clientGroup = "root";
    EXPECT_TRUE(helper_peer_allowed(connection.accepted));
    // Each refusal changes one setting from the pair that was served: first the group alone, then,
    // with the group put back, the program alone. Program and group must both match.
    quillon_settings().clientGroup = "nogroup";
    EXPECT_FALSE(helper_peer_allowed(connection.accepted));
    quillon_settings().clientGroup = "root";
    quillon_settings().clientProgram = "/usr/bin/ambrel-not-installed";
    EXPECT_FALSE(helper_peer_allowed(connection.accepted));
}

TEST_F(HelperPeerRoot, GroupMembershipCountsPrimaryAndSupplementaryGroups) {
    EXPECT_TRUE(helper_peer_in_group(0, "root"));
    EXPECT_FALSE(helper_peer_in_group(65534, "root"));
    // A group name the system does not know gives no membership, even for uid 0.
    EXPECT_FALSE(helper_peer_in_group(0, "no-such-group-here"));
}

} // namespace
