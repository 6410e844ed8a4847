// test-label: peer
// The packets the driver injects, judged by tools that know nothing of it: tcpdump and tshark read
// the capture of a redirected TCP connection and a UDP flow, find every checksum good and the
// redirect header at the front of the first payload each listener gets.
#include "driver/common/DriverIoctlProtocol.h"
#include "fixtures/driver/control/SimController.h"
#include "fixtures/driver/wfp/FlowSimulator.h"
#include "fixtures/driver/wfp/LoadedWfpDriver.h"
#include "fixtures/driver/wfp/PcapWriter.h"
#include "fixtures/process/ProgramOutput.h"
#include "support/ControlledDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zoclient::fixture;
using zoclient::wfp::test::redirectAnswer;

// Drives one TCP connection and one UDP flow through the loaded driver, each answered by the
// controller with a redirect, while the engine's packets go to a capture file. Each test then runs
// an outside tool on that file and searches the printed text. The number of injected packets,
// noted at the end of the set-up, tells whether the tool saw the whole capture. A separate test
// damages one checksum to show that both tools notice it.
const IpEndpoint listener = zoclient::wfp::test::TEST_LISTENER;

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Blank lines are kept, because the tshark test compares the number of lines with the number of
// packets. The newline at the end of the text adds no extra line.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

class WfpCapture : public ::testing::Test {
protected:
    // Each flow follows the same order: connect leaves a request with the controller, answer()
    // redirects it, and then data can flow. The process id 4242 given to both flows is 0x00001092,
    // which the expected headers below contain.
    void SetUp() override {
        ASSERT_EQ(controller.activate(), 0u);
        FlowSimulator tcp(
            loaded.engine,
            {6, {ipv4(10, 0, 0, 5), 40000}, {ipv4(10, 20, 0, 1), 80}, listener, 4242, 0xFFFFFFF0, 77});
        tcp.connect();
        answer();
        tcp.handshake();
        tcp.applicationSends(bytesOf("GET / HTTP/1.0\r\n\r\n"));
        tcp.listenerSends(bytesOf("HTTP/1.0 200 OK\r\n\r\n"));
        FlowSimulator udp(loaded.engine,
                          {17, {ipv4(10, 0, 0, 5), 5353}, {ipv4(10, 20, 0, 9), 53}, listener, 4242});
        udp.connect(bytesOf("query"));
        answer();
        udp.applicationSends(bytesOf("second"));
        udp.listenerSends(bytesOf("reply"));
        ASSERT_TRUE(tcp.faults.empty() && udp.faults.empty());
        // The count is taken after the last packet of both flows, so it can be compared with the
        // packets a tool lists.
        packets = loaded.engine.injectedTotal();
        ASSERT_GT(packets, 8u);
    }

    // Takes the one request the preceding connect left and accepts it with a rewrite to the test
    // listener. It fails if no request is waiting, so it has to follow a connect.
    void answer() {
        std::optional<PolicyInfo> held = controller.nextRequest();
        ASSERT_TRUE(held);
        ASSERT_EQ(controller.answer(redirectAnswer(*held)), 0u);
    }

    // Static because the initializer of the driver member needs it too. AMBREL_ROOT has to be set,
    // since a std::string cannot be built from a null pointer.
    static std::string capturePath() { return std::string(std::getenv("AMBREL_ROOT")) + "/flows.pcap"; }

    // Declared first, so the driver is loaded before the controller exists and outlives it. The
    // tests read the capture while the driver is still loaded, so packets have to reach the file
    // without waiting for an unload.
    LoadedWfpDriver loaded{true, 0, capturePath()};
    SimController controller;
    uint32_t packets = 0;
};

// Searching for the absence of a word would also pass on empty output. That is why the text must
// have lines and must mention cksum, which shows that tcpdump verified checksums and did not
// merely list packets.
TEST_F(WfpCapture, TcpdumpFindsNoBadChecksum) {
    const std::string text = programOutput({"tcpdump", "-vvv", "-n", "-r", capturePath()});
    const std::vector<std::string> lines = linesOf(text);
    ASSERT_FALSE(lines.empty()) << "tcpdump read nothing";
    EXPECT_EQ(text.find("incorrect"), std::string::npos) << text;
    EXPECT_EQ(text.find("bad"), std::string::npos) << text;
    EXPECT_NE(text.find("cksum"), std::string::npos) << text; // it did check them
}

// Checksum validation is switched on by the -o options, and each packet becomes one line of five
// fields: the IP, TCP and UDP checksum status, then the TCP and UDP payload in hex.
TEST_F(WfpCapture, TsharkFindsEveryChecksumGoodAndTheHeaderInFront) {
    const std::string text = programOutput({"tshark",
                                            "-r",
                                            capturePath(),
                                            "-o",
                                            "ip.check_checksum:TRUE",
                                            "-o",
                                            "tcp.check_checksum:TRUE",
                                            "-o",
                                            "udp.check_checksum:TRUE",
                                            "-T",
                                            "fields",
                                            "-E",
                                            "separator=;",
                                            "-e",
                                            "ip.checksum.status",
                                            "-e",
                                            "tcp.checksum.status",
                                            "-e",
                                            "udp.checksum.status",
                                            "-e",
                                            "tcp.payload",
                                            "-e",
                                            "udp.payload"});
    const std::vector<std::string> lines = linesOf(text);
    ASSERT_EQ(lines.size(), packets) << text;
    std::vector<std::string> payloads;
    for (const std::string& line : lines) {
        std::vector<std::string> fields;
        std::istringstream stream(line);
        for (std::string field; std::getline(stream, field, ';');)
            fields.push_back(field);
        // getline yields nothing after a final separator, so a line such as 1;1;;; splits into
        // four fields. Resizing to five makes the indexes below valid for packets without payload.
        fields.resize(5);
        EXPECT_EQ(fields[0], "1") << line; // good
        // A packet has either a TCP or a UDP status, and the other column is empty. The same holds
        // for the two payload columns, so joining them gives the one that is present.
        EXPECT_TRUE(fields[1] == "1" || fields[2] == "1") << line;
        const std::string payload = fields[3] + fields[4];
        if (!payload.empty())
            payloads.push_back(payload);
    }
    // The TCP stream's first payload, then the UDP flow's first datagram (each to the listener).
    const std::string tcpHeader = "120010"
                                  "0a140001"
                                  "0050"
                                  "00001092"
                                  "0a000005"
                                  "9c40";
    // The three leading bytes are followed by 4 + 2 + 4 + 4 + 2 = 16 bytes, the 0x0010 among them.
    // Unlike the TCP header, this one has a zero local address and its port low byte first: 5353
    // is 0x14e9 and appears as e914.
    const std::string udpHeader = "120010"
                                  "0a140009"
                                  "0035"
                                  "00001092"
                                  "00000000"
                                  "e914";
    ASSERT_GE(payloads.size(), 4u) << text;
    // For TCP the header travels as a segment of its own ahead of the request, whereas the UDP
    // header shares a datagram with the first payload.
    EXPECT_EQ(payloads[0], tcpHeader);
    // The place of the UDP datagram depends on how many TCP segments carry data, so it is looked
    // for among the payloads.
    bool udpSeen = false;
    for (const std::string& payload : payloads)
        udpSeen |= payload == udpHeader + "7175657279"; // "query"
    EXPECT_TRUE(udpSeen) << text;
}

// The checks above can fail: a segment whose checksum is off by one is reported by both tools.
TEST(WfpCaptureTools, ReportABadChecksum) {
    Ipv4Packet packet;
    packet.source = {ipv4(10, 0, 0, 5), 40000};
    packet.destination = listener;
    packet.flags = TCP_ACK;
    packet.payload = bytesOf("x");
    std::vector<uint8_t> bytes = packet.bytes();
    // Offset 37 is the low byte of the TCP checksum: 20 bytes of IP header, 16 to the field, 1
    // more. A byte of 0xFF would wrap to 0, which is still a different checksum.
    ++bytes[37];
    const std::string path = std::string(std::getenv("AMBREL_ROOT")) + "/bad.pcap";
    {
        // The inner block destroys the writer before the tools open the file.
        PcapWriter writer(path);
        writer.write(bytes);
    }
    EXPECT_NE(programOutput({"tcpdump", "-vvv", "-n", "-r", path}).find("incorrect"), std::string::npos);
    // The capture holds one packet, so the output is exactly one status, and 0 is what tshark
    // prints for a bad checksum.
    EXPECT_EQ(programOutput({"tshark", "-r", path, "-o", "tcp.check_checksum:TRUE", "-T", "fields", "-e",
                             "tcp.checksum.status"}),
              "0\n");
}

} // namespace
