// test-label: root
#include "fixtures/network/TestNetwork.h"
#include "fixtures/process/ChildOutput.h"
#include "platform/net/SocketPeer.h"
#include "platform/process/Process.h"
#include "quillon/server/HelperPeer.h"
#include "quillon/util/QuillonSettings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>

namespace {

// A loopback connection inside the test's namespace: the accepted end and the connecting end.
struct Connection {
    int listener = -1;
    int client = -1;
    int accepted = -1;
    Connection() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The zeroed address asks for port 0, so the kernel picks a free one; getsockname then
        // puts the chosen port into the address the client connects to.
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The kernel completes this from the listener's backlog before accept is called, so one
        // thread can set up both ends in turn.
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
    // The tests change the client program and group in settings that the whole process shares.
    void TearDown() override { quillon_settings_reset(); }
};

TEST_F(HelperPeerRoot, KernelNamesTheProcessAtTheOtherEnd) {
    Connection connection;
    ASSERT_GE(connection.accepted, 0);
    platform::SocketPeer peer;
    ASSERT_TRUE(platform::loopbackPeer(connection.accepted, peer));
    EXPECT_EQ(peer.uid, 0u);
    EXPECT_NE(peer.inode, 0u);
    // Both ends belong to this process, yet its id is listed once. An ASSERT, because front() on
    // the next line needs an entry.
    ASSERT_EQ(peer.processIds, std::vector<int>{platform::currentProcessId()});
    EXPECT_EQ(peer.executables.front(), platform::executablePath(platform::currentProcessId()));
}

TEST_F(HelperPeerRoot, OnlyTheConfiguredProgramOfTheConfiguredGroupIsServed) {
    Connection connection;
    quillon_settings().clientProgram = platform::executablePath(platform::currentProcessId());
    quillon_settings().clientGroup = "root";
    // Starts from a program and group that both match and then spoils one at a time, so each
    // refusal has a single cause. The changed answers on one connection also show that the
    // settings are read at every call.
    EXPECT_TRUE(helper_peer_allowed(connection.accepted));
    quillon_settings().clientGroup = "nogroup";
    EXPECT_FALSE(helper_peer_allowed(connection.accepted));
    quillon_settings().clientGroup = "root";
    quillon_settings().clientProgram = "/usr/bin/ambrel-not-installed";
    EXPECT_FALSE(helper_peer_allowed(connection.accepted));
}

TEST_F(HelperPeerRoot, GroupMembershipCountsPrimaryAndSupplementaryGroups) {
    EXPECT_TRUE(helper_peer_in_group(0, "root"));
    EXPECT_FALSE(helper_peer_in_group(65534, "root"));
    // A group that cannot be found has no members, not even root.
    EXPECT_FALSE(helper_peer_in_group(0, "no-such-group-here"));
}

// A second holder of the connecting end, made by the test process in a way of its own; it holds
// the socket until the object ends.
struct SecondHolder {
    pid_t child = 0;
    ~SecondHolder() {
        // Without this check, a kill with 0 would signal the test's own process group, and one
        // with -1 nearly every process on the machine.
        if (child > 0) {
            kill(child, SIGKILL);
            // Waits until the child is gone, so that its copy of the socket is released before the
            // next case begins.
            waitpid(child, nullptr, 0);
        }
    }
};

// The socket handed on by fork alone: the same program holds it twice.
void forkedCopy(int socket, SecondHolder& holder) {
    ChildOutput ready;
    holder.child = fork();
    if (holder.child == 0) {
        (void)socket;
        (void)!write(ready.writeEnd(), "r", 1);
        // Close-on-exec has no effect without an exec, so the child holds the socket just by
        // staying alive.
        pause();
        _exit(0);
    }
    // Lets the read below end with 0 and fail the test, instead of hanging, if the child dies
    // before it writes.
    ready.closeWriteEnd();
    char byte = 0;
    ASSERT_EQ(read(ready.readEnd(), &byte, 1), 1);
}

// Another program started with the socket open: the start is complete once the close-on-exec pipe
// has closed.
void inheritedByAnotherProgram(int socket, SecondHolder& holder) {
    ChildOutput started;
    holder.child = fork();
    if (holder.child == 0) {
        // A duplicate does not inherit the close-on-exec flag, so sleep starts with this copy open
        // while the original closes at the exec.
        const int copy = dup(socket); // without close-on-exec
        (void)copy;
        execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        _exit(127);
    }
    started.closeWriteEnd();
    // Until the exec, the child is still the client program and would be judged as one. The empty
    // read returns once the exec has closed the pipe.
    EXPECT_EQ(started.readAll(), "");
}

// Another program already running receives the socket over a local socket (SCM_RIGHTS).
constexpr const char* kReceiver = R"(
import os, socket, time
channel = socket.socket(fileno=3)
message, fds, flags, address = socket.recv_fds(channel, 1, 1)
os.write(1, b"held\n")  # one write: the test closes the pipe once it has the line
time.sleep(600)
)";
void passedToAnotherProgram(int socket, SecondHolder& holder) {
    int channel[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel), 0);
    ChildOutput output;
    holder.child = fork();
    if (holder.child == 0) {
        // stdout first: the pipe's write end may itself be descriptor 3.
        dup2(output.writeEnd(), STDOUT_FILENO);
        // channel[1] may already be 3, and dup2 onto the same number would leave its close-on-exec
        // flag set; going through dup avoids that.
        dup2(dup(channel[1]), 3); // without close-on-exec
        execl("/usr/bin/python3", "python3", "-c", kReceiver, static_cast<char*>(nullptr));
        _exit(127);
    }
    output.closeWriteEnd();
    close(channel[1]);
    // On a stream socket, a descriptor has to travel with at least one byte of ordinary data.
    char byte = 'x';
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN counts the header and the int; CMSG_SPACE, used for the buffer, also counts the
    // padding after them.
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &socket, sizeof(int));
    ASSERT_EQ(sendmsg(channel[0], &message, 0), 1);
    // The message already queued stays readable for the receiver, and the descriptor in it stays
    // open.
    close(channel[0]);
    char held[6] = {};
    // Waits until python has the socket. The sixth byte of held stays zero and ends the string.
    ASSERT_EQ(read(output.readEnd(), held, 5), 5);
    EXPECT_STREQ(held, "held\n");
}

struct HolderCase {
    const char* name;
    void (*share)(int socket, SecondHolder& holder);
    bool served;
};

TEST_F(HelperPeerRoot, EveryProcessHoldingTheClientsSocketMustBeTheClientProgram) {
    quillon_settings().clientProgram = platform::executablePath(platform::currentProcessId());
    quillon_settings().clientGroup = "root";
    const HolderCase cases[] = {
        {"the client program forked", forkedCopy, true},
        {"another program inheriting it", inheritedByAnotherProgram, false},
        {"another program handed it", passedToAnotherProgram, false},
    };
    for (const HolderCase& each : cases) {
        // Both are new for each case and go in reverse order: the holder's child is ended first,
        // then the connection is closed.
        Connection connection;
        SecondHolder holder;
        each.share(connection.client, holder);
        // A failed ASSERT in share returns only from that function, so the test has to stop here
        // itself.
        if (HasFatalFailure())
            return;
        platform::SocketPeer peer;
        ASSERT_TRUE(platform::loopbackPeer(connection.accepted, peer));
        // Shows that the second process really holds the socket; without it the forked case would
        // pass with one holder.
        EXPECT_EQ(peer.processIds.size(), 2u) << each.name;
        EXPECT_EQ(helper_peer_allowed(connection.accepted), each.served) << each.name;
    }
}

} // namespace
