// test-label: root
// Real TCP/IP stacks judge the WFP build: a client in one network namespace reaches a listener in
// another only through the driver over the tun bridge, 1 MB each way, with the redirect header in
// front of the client's bytes; a UDP exchange carries the header in its first datagram only; a
// connect the controller rejects is refused.
#include "fixtures/driver/control/SimController.h"
#include "fixtures/driver/wfp/LoadedWfpDriver.h"
#include "fixtures/driver/wfp/TunBridge.h"
#include "fixtures/process/ChildProgram.h"
#include "fixtures/process/ProgramOutput.h"
#include "support/ControlledDriver.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zoclient::fixture;
using zoclient::wfp::test::redirectAnswer;

// Starts Python programs in two network namespaces and lets the kernels' own stacks talk through
// the driver, which a tun bridge joins to them. A background thread plays the controller and
// answers held requests while the test thread waits for the programs to end. The programs print
// what they received, and the tests compare that with the expected header, pattern hashes and
// addresses. The two ports differ so that TCP and UDP redirects can be told apart. Without root
// the fixture skips its tests.
constexpr uint16_t tcpListenerPort = 11238;
constexpr uint16_t udpListenerPort = 11239;

// The bytes each side sends: 1 MB of a pattern the other side can check.
const char* const patternCode = "def pattern(seed):\n"
                                "    return bytes((i * 7 + seed) % 251 for i in range(1 << 20))\n";

// The listener: readiness through a FIFO, then one TCP connection or 20 datagrams; prints what
// it saw.
const char* const listenerCode =
    "import socket, sys, hashlib\n"
    "mode, port, fifo = sys.argv[1], int(sys.argv[2]), sys.argv[3]\n"
    "kind = socket.SOCK_STREAM if mode == 'tcp' else socket.SOCK_DGRAM\n"
    "s = socket.socket(socket.AF_INET, kind)\n"
    "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
    "s.bind(('10.99.0.1', port))\n"
    "if mode == 'tcp':\n"
    "    s.listen(1)\n"
    "open(fifo, 'w').write('ready\\n')\n"
    "s.settimeout(60)\n"
    "if mode == 'tcp':\n"
    "    c, peer = s.accept()\n"
    "    c.settimeout(60)\n"
    "    got = b''\n"
    "    while True:\n"
    "        chunk = c.recv(65536)\n"
    "        if not chunk:\n"
    "            break\n"
    "        got += chunk\n"
    "    c.sendall(pattern(5))\n"
    "    c.close()\n"
    "    print(got[:19].hex(), len(got) - 19, hashlib.sha256(got[19:]).hexdigest())\n"
    "else:\n"
    "    for n in range(20):\n"
    "        data, peer = s.recvfrom(2048)\n"
    "        print(data.hex())\n"
    "        s.sendto(data[-8:], peer)\n";

// For TCP, shutdown(SHUT_WR) ends the listener's receive loop, and the listener sends its own
// megabyte only after that. The last line has four words: bytes received, their hash, the
// retransmission total at offset 100 of the kernel's TCP_INFO, and the local port. A failed
// connect prints refused and exits with 0, so the test has to read the text. For UDP, each
// datagram waits for its reply before the next is sent, which keeps the order fixed.
const char* const clientCode =
    "import socket, sys, hashlib, struct\n"
    "mode, port = sys.argv[1], int(sys.argv[2])\n"
    "if mode == 'tcp':\n"
    "    try:\n"
    "        s = socket.create_connection(('10.20.0.1', port), timeout=60)\n"
    "    except OSError as e:\n"
    "        print('refused', type(e).__name__)\n"
    "        sys.exit(0)\n"
    "    s.sendall(pattern(3))\n"
    "    s.shutdown(socket.SHUT_WR)\n"
    "    got = b''\n"
    "    while True:\n"
    "        chunk = s.recv(65536)\n"
    "        if not chunk:\n"
    "            break\n"
    "        got += chunk\n"
    "    info = s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 104)\n"
    "    print(len(got), hashlib.sha256(got).hexdigest(), struct.unpack_from('I', info, 100)[0],\n"
    "          s.getsockname()[1])\n"
    "else:\n"
    "    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
    "    s.bind(('10.0.0.5', 5353))\n"
    "    s.settimeout(60)\n"
    "    for n in range(20):\n"
    "        s.sendto(b'datagram%02d' % n, ('10.20.0.9', 53))\n"
    "        data, peer = s.recvfrom(2048)\n"
    "        print(peer[0], peer[1], data.decode())\n";

// Repeats the Python pattern in C++, so the expected hash does not come from the programs under
// test. With seed 3 the bytes start 3, 10, 17. The file is closed before sha256sum starts, so the
// buffered bytes are in it, and the first 64 characters of the output are the hash in hex.
std::string sha256OfPattern(int seed) {
    std::vector<uint8_t> bytes(1 << 20);
    for (size_t index = 0; index < bytes.size(); ++index)
        bytes[index] = static_cast<uint8_t>((index * 7 + seed) % 251);
    const std::string path = std::string(std::getenv("AMBREL_ROOT")) + "/pattern";
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    ChildProgram sum({"sha256sum", path}, path + ".sum");
    sum.wait();
    return sum.output().substr(0, 64);
}

// Splits at any run of white space, so the newline at the end of a program's output adds no word.
std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream stream(line);
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

// A counter of the kernel's TCP statistics in a namespace ("EstabResets", "InCsumErrors" ...).
long tcpCounter(const std::string& ns, const std::string& name) {
    // The file is read by a process inside the namespace, since /proc/net shows the counters of
    // the reader's own namespace.
    const std::string text = programOutput({"ip", "netns", "exec", ns, "cat", "/proc/net/snmp"});
    std::istringstream stream(text);
    // The file comes in pairs of lines, names and then values, so two lines are read per turn.
    for (std::string names, values; std::getline(stream, names) && std::getline(stream, values);) {
        if (names.rfind("Tcp:", 0) != 0)
            continue;
        // Both lines begin with the Tcp: word, so the positions match without an offset: in "Tcp:
        // A B" over "Tcp: 1 2", B is word 2 and its value is 2.
        const std::vector<std::string> keys = wordsOf(names), numbers = wordsOf(values);
        for (size_t index = 0; index < keys.size() && index < numbers.size(); ++index)
            if (keys[index] == name)
                return std::stol(numbers[index]);
    }
    // A counter that is not found gives -1, so a misspelt name fails the comparison with 0 instead
    // of passing.
    return -1;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// The test thread and the answering thread share the controller and the stop flag. The thread runs
// from the end of SetUp to TearDown, so a connect made by a client program is answered without any
// step in the test.
class WfpTunBridge : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip leaves SetUp here, but TearDown still runs, with no bridge built and no thread
        // started.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for network namespaces and tun devices";
        bridge = std::make_unique<TunBridge>(loaded.engine, std::to_string(::getpid()));
        ASSERT_EQ(bridge->setUpFault, "");
        // The driver is activated before the thread starts, so the thread never waits on an
        // inactive driver.
        ASSERT_EQ(controller.activate(), 0u);
        answering = std::thread([this] { answer(); });
    }

    void TearDown() override {
        // The flag has to be set before the join, or the loop in answer() would not end. The
        // bridge goes after the join, while the engine it was built on still exists.
        stop = true;
        // False after a skip or a failed set-up, when there is no thread to join.
        if (answering.joinable())
            answering.join();
        bridge.reset();
    }

    // The scripted controller: port 81 is rejected, the rest redirected to the listener of its
    // protocol.
    void answer() {
        while (!stop) {
            // The wait is bounded so that the loop looks at the stop flag again even when no
            // request comes.
            if (!controller.waitForRequest(200))
                continue;
            // Several requests may be held after one wake-up, so they are taken until none is
            // left.
            while (std::optional<PolicyInfo> held = controller.nextRequest()) {
                PolicyInfo reply = redirectAnswer(*held);
                // redirectAnswer has already put in 11238, which is right for TCP; protocol 17,
                // UDP, needs 11239 instead.
                reply.remoteRewritePort = held->protocol == 17 ? udpListenerPort : tcpListenerPort;
                if (held->remotePort == 81) {
                    // Starting again from the held request drops the rewrite addresses and ports
                    // that redirectAnswer filled in; decision 2 then rejects, where 1 would
                    // accept.
                    reply = *held;
                    reply.decision = 2;
                }
                controller.answer(reply);
            }
        }
    }

    // A program in a namespace; pattern() is defined for it.
    std::unique_ptr<ChildProgram> start(const std::string& ns, const char* code, const std::string& name,
                                        std::vector<std::string> arguments) {
        // The pattern function is put in front of the script, and with python3 -c the first extra
        // argument becomes sys.argv[1]. Each program writes to a log named after it, so names have
        // to differ within a test.
        std::vector<std::string> command = {
            "ip", "netns", "exec", ns, "python3", "-c", std::string(patternCode) + code};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return std::make_unique<ChildProgram>(command,
                                              std::string(std::getenv("AMBREL_ROOT")) + "/" + name + ".log");
    }

    // Starts the listener and waits (bounded) until it is bound.
    std::unique_ptr<ChildProgram> startListener(const std::string& mode, uint16_t port) {
        const std::string fifo = std::string(std::getenv("AMBREL_ROOT")) + "/ready-" + mode;
        ::mkfifo(fifo.c_str(), 0600);
        // The read end is opened first and without blocking, which succeeds before there is a
        // writer. The script's own open for writing would otherwise block until a reader came.
        // O_CLOEXEC keeps the descriptor out of the child programs.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        auto listener = start(bridge->listenerNamespace, listenerCode, "listener-" + mode,
                              {mode, std::to_string(port), fifo});
        // The script writes to the FIFO after bind and, for TCP, listen, so a client started after
        // this wait finds the port ready. The limit is 20 seconds.
        pollfd ready{reader, POLLIN, 0};
        // An ASSERT cannot be used in a function that returns a value; with EXPECT the descriptor
        // is also closed and the listener handed back after a timeout.
        EXPECT_EQ(::poll(&ready, 1, 20000), 1) << "the listener did not start";
        ::close(reader);
        return listener;
    }

    // Members are destroyed in reverse order, so the driver and its engine outlive the controller
    // and the bridge.
    LoadedWfpDriver loaded;
    SimController controller;
    std::unique_ptr<TunBridge> bridge;
    // Atomic because TearDown writes it while the answering thread reads it.
    std::atomic<bool> stop{false};
    std::thread answering;
};

TEST_F(WfpTunBridge, OneMegabyteEachWayWithTheHeaderFirst) {
    auto listener = startListener("tcp", tcpListenerPort);
    auto client = start(bridge->appNamespace, clientCode, "client-tcp", {"tcp", "80"});
    EXPECT_EQ(client->wait(), 0) << client->output();
    EXPECT_EQ(listener->wait(), 0) << listener->output();
    const std::vector<std::string> heard = wordsOf(listener->output());
    const std::vector<std::string> got = wordsOf(client->output());
    // The listener prints three words: the first 19 bytes in hex, the number of bytes after them,
    // and the hash of those bytes. The 19 are the header, 3 + 16 bytes.
    ASSERT_EQ(heard.size(), 3u) << listener->output();
    ASSERT_EQ(got.size(), 4u) << client->output();
    char localPort[8];
    // Four hex digits, high byte first, as TCP headers carry the port: 40000 would give 9c40.
    std::snprintf(localPort, sizeof localPort, "%04x", std::stoi(got[3]));
    // Type, length, 10.20.0.1:80, process 1111 big-endian, the client's 10.0.0.5 and its port.
    EXPECT_EQ(heard[0], std::string("120010") + "0a140001" + "0050" + "00000457" + "0a000005" + localPort);
    EXPECT_EQ(heard[1], std::to_string(1 << 20));
    EXPECT_EQ(heard[2], sha256OfPattern(3));
    EXPECT_EQ(got[0], std::to_string(1 << 20));
    EXPECT_EQ(got[1], sha256OfPattern(5));
    EXPECT_LE(std::stoi(got[2]), 5) << "retransmissions";
    // Neither kernel saw a reset, a failed connect or a bad checksum.
    for (const std::string& ns : {bridge->appNamespace, bridge->listenerNamespace})
        for (const char* counter : {"EstabResets", "AttemptFails", "InCsumErrors", "InErrs"})
            EXPECT_EQ(tcpCounter(ns, counter), 0) << ns << " " << counter;
    EXPECT_TRUE(bridge->faults().empty()) << ::testing::PrintToString(bridge->faults());
    // Shows that the data went through the driver's injection and did not find another way between
    // the namespaces.
    EXPECT_GT(bridge->injectedPackets(), 100u);
}

TEST_F(WfpTunBridge, UdpCarriesTheHeaderInTheFirstDatagramOnly) {
    auto listener = startListener("udp", udpListenerPort);
    auto client = start(bridge->appNamespace, clientCode, "client-udp", {"udp", "53"});
    EXPECT_EQ(client->wait(), 0) << client->output();
    EXPECT_EQ(listener->wait(), 0) << listener->output();
    const std::vector<std::string> heard = linesOf(listener->output());
    const std::vector<std::string> replies = linesOf(client->output());
    ASSERT_EQ(heard.size(), 20u) << listener->output();
    ASSERT_EQ(replies.size(), 20u) << client->output();
    // 10.20.0.9:53, process 1111, address 0, port 5353 least significant byte first.
    EXPECT_EQ(heard[0], std::string("120010") + "0a140009" + "0035" + "00000457" + "00000000" + "e914" +
                            "646174616772616d3030");
    // Ten characters make 20 hex digits; a header would add another 38.
    for (size_t index = 1; index < heard.size(); ++index)
        EXPECT_EQ(heard[index].size(), 20u) << heard[index]; // "datagramNN", no header
    // The listener answers from port 11239, yet the client must see the address and port it sent
    // to, so the replies have to be rewritten on the way back.
    for (const std::string& reply : replies)
        EXPECT_EQ(reply.rfind("10.20.0.9 53 ", 0), 0u) << reply;
    EXPECT_TRUE(bridge->faults().empty()) << ::testing::PrintToString(bridge->faults());
}

// No listener is started, because the answering thread rejects port 81 before any listener would
// be involved. The client must still end normally, and its first word tells the result.
TEST_F(WfpTunBridge, ARejectedConnectIsRefused) {
    auto client = start(bridge->appNamespace, clientCode, "client-rejected", {"tcp", "81"});
    EXPECT_EQ(client->wait(), 0);
    EXPECT_EQ(client->output().rfind("refused", 0), 0u) << client->output();
}

} // namespace
