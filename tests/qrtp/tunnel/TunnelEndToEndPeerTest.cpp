// test-label: peer
// Both tunnels end to end with real programs: curl fetches from python's HTTP server through a
// fixed TCP tunnel, dig asks dnsmasq through a fixed UDP tunnel, the test Access Point relaying.
#include "base/objects/Reference.h"
#include "base/system/FileDigest.h"
#include "fixtures/ap/RelayingTestAp.h"
#include "fixtures/peers/DnsTestSupport.h"
#include "fixtures/peers/FolderHttpServer.h"
#include "fixtures/process/ChildProgram.h"
#include "platform/net/Socket.h"
#include "qrtp/tcp/QRTPTunnelTCP.h"
#include "qrtp/udp/QRTPTunnelUDP.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Real client programs talk to the local port of a fixed tunnel, which carries the traffic to the
// Access Point, and that relays it to a real server on this machine. Each test starts the server,
// adds a table line that maps the resource name to the server's port, starts the tunnel and then
// runs the client. The order matters because both ports are known just after their owner has
// started. The client's exit code and its output or files decide the result.
constexpr int kEndToEndWaitMs = 60000;

std::string root() {
    // AMBREL_ROOT has to be set, because a string cannot be built from a null pointer. Site,
    // outputs and logs all go below it.
    return std::getenv("AMBREL_ROOT");
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

uint32_t loopbackHost() {
    uint32_t address = 0;
    platform::parseIpv4("127.0.0.1", address);
    return address;
}

using HttpServer = FolderHttpServer;

// Stops a started tunnel however the test ends.
template <class Tunnel> struct StoppedAtEnd {
    Reference<Tunnel> tunnel;
    // Runs as well when an ASSERT leaves the test early, so the tunnel is stopped in that case
    // too.
    ~StoppedAtEnd() {
        if (tunnel)
            tunnel->stop();
    }
};

void writeRandomFile(const std::string& path, size_t size) {
    // The fixed seed gives the same bytes on each run, so a failed comparison can be repeated.
    std::mt19937 generator(20);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // server reads it.
    std::ofstream(path, std::ios::binary) << bytes;
}

class TunnelEndToEnd : public RelayingTestApTest {};

TEST_F(TunnelEndToEnd, CurlFetchesALargeFileThroughAFixedTcpTunnelByteForByte) {
    const std::string site = root() + "/site";
    ASSERT_EQ(::mkdir(site.c_str(), 0700), 0);
    // 20,971,523 bytes: the extra 3 keep the size from being a multiple of the usual block sizes,
    // so the last piece is a partial one.
    writeRandomFile(site + "/large.bin", 20 * 1024 * 1024 + 3);
    std::ofstream(site + "/small.txt") << "small file\n";
    HttpServer http(site);
    ASSERT_TRUE(http.started()) << readFile(root() + "/http-server.log");
    table->addLines("tcp web.example 80 127.0.0.1:" + std::to_string(http.getPort()));

    // Local port 0 lets the system choose, so getLocalPort() is asked after start().
    StoppedAtEnd<QRTPTunnelTCP> fixed{
        new QRTPTunnelTCP("ap.example", ap->port(), "web.example", 80, loopbackHost(), 0)};
    ASSERT_TRUE(fixed.tunnel->start());
    // The address is the tunnel's local end. The --noproxy option below keeps proxy settings of
    // the environment from leading curl elsewhere.
    const std::string base = "http://127.0.0.1:" + std::to_string(fixed.tunnel->getLocalPort());
    // Two transfers, so two connections and two channels.
    ChildProgram curl({"curl", "--silent", "--show-error", "--fail", "--noproxy", "*", "--max-time", "240",
                       "-o", root() + "/large.out", base + "/large.bin", "-o", root() + "/small.out",
                       base + "/small.txt"},
                      root() + "/curl.log");
    ASSERT_EQ(curl.wait(), 0) << curl.output();
    EXPECT_EQ(computeFileMd5Hex((root() + "/large.out").c_str(), false),
              computeFileMd5Hex((site + "/large.bin").c_str(), false));
    EXPECT_EQ(readFile(root() + "/small.out"), "small file\n");
}

class UdpEndToEnd : public TunnelEndToEnd, public testing::WithParamInterface<const char*> {};

TEST_P(UdpEndToEnd, DigAsksDnsmasqThroughAFixedUdpTunnel) {
    dnstest::Dnsmasq dnsmasq;
    // One entry serves both parameters: "dynamictunnelhost" has no line of its own and is matched
    // by port 53.
    table->addLines("udp dns.example 53 127.0.0.1:" + std::to_string(dnsmasq.getPort()));

    StoppedAtEnd<QRTPTunnelUDP> fixed{
        new QRTPTunnelUDP("ap.example", ap->port(), GetParam(), 53, loopbackHost(), 0)};
    ASSERT_TRUE(fixed.tunnel->start());
    ChildProgram dig({"dig", "@127.0.0.1", "-p", std::to_string(fixed.tunnel->getLocalPort()), "a.test",
                      "+short", "+time=20", "+tries=3"},
                     root() + "/dig.log");
    ASSERT_EQ(dig.wait(), 0) << dig.output();
    // With +short dig prints the bare address and a newline, so the whole output can be compared.
    EXPECT_EQ(dig.output(), "10.1.2.3\n");
}

// A named resource, and "dynamictunnelhost", for which the Access Point takes the port's entry.
INSTANTIATE_TEST_SUITE_P(Resources, UdpEndToEnd, testing::Values("dns.example", "dynamictunnelhost"));

} // namespace
