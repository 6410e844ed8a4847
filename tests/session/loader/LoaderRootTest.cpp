// test-label: root
// The loader on its own fixed ports, in a network namespace of the test: a launcher written in
// python talks to it, a second instance hands a link over, ports held by another user move it (and
// the hand-off finds it through the port file), and processes of another user are refused on both
// sides.
#include "fixtures/network/PortSquatter.h"
#include "fixtures/network/TestNetwork.h"
#include "fixtures/process/ChildOutput.h"
#include "fixtures/process/ProgramOutput.h"
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "session/SessionErrors.h"
#include "session/loader/LinkHandOff.h"
#include "session/loader/LoaderPortFile.h"
#include "session/support/LoaderTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

namespace {

// Sends the hex bytes over UDP or TCP to 127.0.0.1:port and prints the acknowledgement and the
// reply in hex.
constexpr const char* kLauncher = R"(
import socket, sys
port, kind, message = int(sys.argv[1]), sys.argv[2], bytes.fromhex(sys.argv[3])
if kind == 'udp':
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(60)
    s.sendto(message, ('127.0.0.1', port))
    ack, reply = s.recv(600), s.recv(600)
else:
    s = socket.create_connection(('127.0.0.1', port), 60)
    s.sendall(message)
    data = b''
    while len(data) < 7 or len(data) < 7 + int.from_bytes(data[5:7], 'big'):
        part = s.recv(600)
        if not part:
            break
        data += part
    ack, reply = data[:4], data[4:]
print(ack.hex(), reply.hex())
)";

template <typename Bytes> std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

class LoaderRoot : public testnet::NamespaceTest {
protected:
    // Datagrams are served in order: once ours is answered, what others sent before was dealt with,
    // and ours is the only load.
    void expectOnlyOurLoad() {
        loadertest::UdpClient udp(11238);
        ASSERT_TRUE(udp.send(loadertest::loadMessage("ap", 443, "mine")));
        EXPECT_EQ(udp.receive(), (std::vector<uint8_t>{0x07, 0x00, 0x01, 0x20}));
        EXPECT_FALSE(udp.receive().empty());
        ASSERT_EQ(controller.loads().size(), 1u);
        EXPECT_EQ(controller.loads()[0].name, "mine");
    }

    loadertest::RecordingController controller;
};

TEST_F(LoaderRoot, PythonLauncherIsServedOnTheFirstFixedPorts) {
    controller.onLoad = [](const loadertest::LoadCall&, std::string& url, std::string& target) {
        url = "https://ap.example/";
        target = "t";
        return 0x11223344u;
    };
    loadertest::RunningLoader loader(controller, loadertest::fixedPorts());
    EXPECT_EQ(loader.udpPort(), 11238);
    EXPECT_EQ(loader.tcpPort(), 11238);
    const std::string request = hex(loadertest::loadMessage("ap.example", 443, "corp", "sid=1", 0xCAFE0001));
    const std::string expected =
        "07000120 " + hex(loadertest::replyBytes(0xCAFE0001, 0x11223344, 0, "https://ap.example/", "t")) +
        "\n";
    EXPECT_EQ(programOutput({"python3", "-c", kLauncher, "11238", "udp", hex(loadertest::kToken) + request}),
              expected);
    EXPECT_EQ(programOutput({"python3", "-c", kLauncher, "11238", "tcp", request}), expected);
    EXPECT_EQ(controller.loads().size(), 2u);
    // The connection of the launcher that ended unloads its configuration.
    ASSERT_TRUE(controller.waitForUnloads(1));
    EXPECT_EQ(controller.unloads(), std::vector<uint32_t>{0x11223344});
}

TEST_F(LoaderRoot, SecondInstanceHandsItsLinkToTheFixedPort) {
    loadertest::RunningLoader loader(controller, loadertest::fixedPorts());
    LinkHandOffSettings handOff;
    handOff.serverToken = loadertest::kToken;
    EXPECT_EQ(sendLinkToRunningInstance("ap.example", 443, "corp", handOff), 0);
    ASSERT_EQ(controller.loads().size(), 1u);
    EXPECT_EQ(controller.loads()[0].name, "corp");
}

// Another user holds every fixed port of the loader, UDP and TCP.
class SquattedLoaderRoot : public LoaderRoot {
protected:
    void SetUp() override {
        LoaderRoot::SetUp();
        if (IsSkipped())
            return;
        // In the test's namespace, which SetUp has just entered.
        squatter.emplace(loader::kFirstPort, loader::kLastPort, true);
        ASSERT_TRUE(squatter->holding());
        handOff.portFile = root.path() + "/" + loader::kPortFileName;
    }

    std::optional<PortSquatter> squatter;
    ScopedAmbrelRoot root;
    LinkHandOffSettings handOff;
};

TEST_F(SquattedLoaderRoot, LoaderMovesAndTheHandOffFindsItThroughThePortFile) {
    // A token of the run, which only the port file tells.
    LoaderSettings settings;
    settings.portFile = handOff.portFile;
    loadertest::RunningLoader loader(controller, settings);
    EXPECT_FALSE(loader.udpPort() >= loader::kFirstPort && loader.udpPort() <= loader::kLastPort);
    EXPECT_FALSE(loader.tcpPort() >= loader::kFirstPort && loader.tcpPort() <= loader::kLastPort);
    EXPECT_EQ(sendLinkToRunningInstance("ap", 443, "corp", handOff), 0);
    ASSERT_EQ(controller.loads().size(), 1u);
    EXPECT_EQ(controller.loads()[0].name, "corp");
}

TEST_F(SquattedLoaderRoot, HandOffToAStalePortFileThatAnotherUserNowHoldsIsNotSent) {
    handOff.ackTimeoutMs = 300;
    ASSERT_TRUE(loader::writePortFile(handOff.portFile, {loader::kFirstPort, loadertest::kToken}));
    EXPECT_EQ(sendLinkToRunningInstance("ap", 443, "corp", handOff), static_cast<int>(session::kLinkNotSent));
}

TEST_F(LoaderRoot, RequestsOfAnotherUserAreRefusedOverBothTransports) {
    loadertest::RunningLoader loader(controller, loadertest::fixedPorts());
    const std::string outcome = testnet::asUnprivileged([] {
        loadertest::UdpClient udp(11238);
        if (!udp.send(loadertest::loadMessage("ap", 443, "theirs")))
            return std::string("udp send failed");
        loadertest::TcpClient tcp(11238);
        if (!tcp.send(loadertest::loadMessage("ap", 443, "theirs")))
            return std::string("tcp send failed");
        return tcp.closedByServer() ? std::string("closed") : std::string("answered");
    });
    EXPECT_EQ(outcome, "closed");
    expectOnlyOurLoad();
}

// A LOAD of "theirs" and a DESTROY of the handle our loads get, each after the token, to the
// loader on its first fixed port; false when one was not sent.
bool sendTheirLoadAndDestroy(int fd, const loader::DatagramToken& token) {
    sockaddr_in loaderEnd{};
    loaderEnd.sin_family = AF_INET;
    loaderEnd.sin_port = htons(11238);
    loaderEnd.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const std::vector<uint8_t>& message :
         {loadertest::loadMessage("ap", 443, "theirs"), loadertest::destroyMessage(0x11223344)}) {
        const std::vector<uint8_t> datagram = loadertest::withToken(message, token);
        if (sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&loaderEnd),
                   sizeof loaderEnd) != static_cast<ssize_t>(datagram.size()))
            return false;
    }
    return true;
}

TEST_F(LoaderRoot, DatagramsOfAnotherUserFromAPortOneOfOurLoadsTakesLaterAreNotServed) {
    std::promise<void> entered;
    std::promise<void> released;
    std::shared_future<void> release = released.get_future().share();
    controller.onLoad = [&entered, release, held = false](const loadertest::LoadCall&, std::string&,
                                                          std::string&) mutable {
        if (!held) {
            held = true;
            entered.set_value();
            release.wait();
        }
        return 0x11223344u;
    };
    loadertest::RunningLoader loader(controller, loadertest::fixedPorts());
    loadertest::UdpClient first(11238);
    ASSERT_TRUE(first.send(loadertest::loadMessage("ap", 443, "first")));
    entered.get_future().wait();
    // While the load holds the loader's thread, another user sends from a port of his and lets it
    // go, guessing at the token.
    const std::string port = testnet::asUnprivileged([] {
        const int fd = loadertest::boundLoopbackUdp(0);
        if (!sendTheirLoadAndDestroy(fd, loader::DatagramToken{}))
            return std::string();
        const uint16_t sentFrom = loadertest::boundPort(fd);
        close(fd);
        return std::to_string(sentFrom);
    });
    ASSERT_FALSE(port.empty());
    // The load binds a local end of ours at that port (a UDP resource's) before the loader reads.
    const int ours = loadertest::boundLoopbackUdp(static_cast<uint16_t>(std::stoi(port)));
    ASSERT_GE(ours, 0);
    released.set_value();
    EXPECT_EQ(first.receive(), (std::vector<uint8_t>{0x07, 0x00, 0x01, 0x20}));
    EXPECT_FALSE(first.receive().empty());
    // Datagrams are served in order: once ours is answered, theirs were dealt with.
    ASSERT_TRUE(first.send(loadertest::loadMessage("ap", 443, "mine")));
    EXPECT_EQ(first.receive(), (std::vector<uint8_t>{0x07, 0x00, 0x01, 0x20}));
    EXPECT_FALSE(first.receive().empty());
    ASSERT_EQ(controller.loads().size(), 2u);
    EXPECT_EQ(controller.loads()[1].name, "mine");
    EXPECT_TRUE(controller.unloads().empty());
    close(ours);
}

// The one byte a forked child reports when it is ready; 0 when there is no child or no byte.
char stateOf(pid_t child, ChildOutput& ready) {
    ready.closeWriteEnd();
    char state = 0;
    if (child <= 0 || read(ready.readEnd(), &state, 1) != 1)
        return 0;
    return state;
}

// A UDP socket with SO_REUSEADDR on the port, at 127.0.0.1 or at the wildcard; -1 on failure.
int sharedUdp(uint16_t port, bool wildcard) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = wildcard ? htonl(INADDR_ANY) : htonl(INADDR_LOOPBACK);
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

TEST_F(LoaderRoot, AnotherUserSharingThePortOfOneOfOurSocketsIsNotTakenForUs) {
    constexpr uint16_t kShared = 5353;
    loadertest::RunningLoader loader(controller, loadertest::fixedPorts());
    // Ours, as a desktop responder binds it; the kernel names it for datagrams from that port.
    const int ours = sharedUdp(kShared, false);
    ASSERT_GE(ours, 0);
    ChildOutput ready;
    const pid_t child = fork();
    if (child == 0) {
        // Another user's socket at the wildcard of the same port: it sends as that port, and keeps
        // the socket until the test is done with it.
        char state = 'n';
        int theirs = -1;
        if (setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0)
            theirs = sharedUdp(kShared, true);
        // Even with the token the kernel's word on the sender counts.
        if (theirs >= 0 && sendTheirLoadAndDestroy(theirs, loadertest::kToken))
            state = 'y';
        (void)!write(ready.writeEnd(), &state, 1);
        pollfd entry{ready.writeEnd(), 0, 0};
        poll(&entry, 1, loadertest::kGuardMs);
        _exit(0);
    }
    ASSERT_EQ(stateOf(child, ready), 'y');
    expectOnlyOurLoad();
    EXPECT_TRUE(controller.unloads().empty());
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ours);
}

TEST_F(LoaderRoot, HandOffRefusesAServerOfAnotherUser) {
    ChildOutput ready;
    const pid_t child = fork();
    if (child == 0) {
        // A stand-in of another user that would answer every request with a redirect.
        int fd = -1;
        if (setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0)
            fd = loadertest::boundLoopbackUdp(11238);
        const char state = fd >= 0 ? 'y' : 'n';
        (void)!write(ready.writeEnd(), &state, 1);
        pollfd entry{fd, POLLIN, 0};
        if (fd >= 0 && poll(&entry, 1, loadertest::kGuardMs) == 1) {
            uint8_t buffer[600];
            sockaddr_in from{};
            socklen_t size = sizeof from;
            recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
            const std::vector<uint8_t> reply = loadertest::replyBytes(0, 1, 0, "https://elsewhere/");
            const uint8_t ack[4] = {0x07, 0x00, 0x01, 0x20};
            sendto(fd, ack, sizeof ack, 0, reinterpret_cast<sockaddr*>(&from), size);
            sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
        }
        _exit(0);
    }
    ASSERT_EQ(stateOf(child, ready), 'y');
    std::vector<std::string> opened;
    LinkHandOffSettings settings;
    settings.ackTimeoutMs = 300;
    settings.openUrl = [&opened](const std::string& url) { opened.push_back(url); };
    EXPECT_EQ(sendLinkToRunningInstance("ap", 443, "corp", settings),
              static_cast<int>(session::kLinkNotSent));
    EXPECT_TRUE(opened.empty());
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

} // namespace
