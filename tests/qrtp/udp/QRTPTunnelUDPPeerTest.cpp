// test-label: peer
// dig asks dnsmasq through a fixed UDP tunnel; the test Access Point's side hands each datagram of
// the flow to dnsmasq and its answer back.
#include "fixtures/peers/DnsTestSupport.h"
#include "fixtures/process/ChildOutput.h"
#include "fixtures/tunnels/UdpTunnelTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using udptest::Bytes;

// Runs dig against 127.0.0.1:port; what it printed.
std::string dig(uint16_t port, const std::string& name) {
    const std::vector<std::string> arguments = {
        "dig", "@127.0.0.1", "-p", std::to_string(port), "+short", "+tries=1", "+time=30", name, "A"};
    ChildOutput output;
    const pid_t child = fork();
    if (child == 0) {
        dup2(output.writeEnd(), STDOUT_FILENO);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    const std::string text = output.readAll();
    int status = 0;
    waitpid(child, &status, 0);
    return text;
}

class UdpTunnelToDnsmasq : public udptest::UdpTunnelToTestAp {};

TEST_F(UdpTunnelToDnsmasq, DigGetsItsAnswerThroughTheTunnel) {
    dnstest::Dnsmasq dnsmasq("dnsmasq-udp-tunnel");
    udptest::UdpPeer upstream;
    // The hook below uses the peers of this body: the Access Point's threads end before them.
    struct StopFirst {
        testap::TestAccessPoint& ap;
        ~StopFirst() { ap.stop(); }
    } stopFirst{*ap};
    ap->script().setHook(testap::record::kData,
                         [&](testap::ApConnection& connection, uint16_t channel, const Bytes& query) {
                             upstream.sendTo(dnsmasq.getPort(), query);
                             if (const auto answer = upstream.receive())
                                 connection.sendRecord(channel, testap::record::kData, *answer);
                         });
    makeFixed("dns.example", 53);
    start();

    EXPECT_EQ(dig(tunnel->getLocalPort(), "a.test"), "10.1.2.3\n");
    ASSERT_TRUE(requests.wait(0));
    EXPECT_EQ(requests.count(), 1u);
}

} // namespace
