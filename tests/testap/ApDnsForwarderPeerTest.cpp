// test-label: peer
// The test Access Point's DNS forwarding against dnsmasq, driven by a channel engine of the client.
#include "fixtures/ap/EngineToTestAp.h"
#include "fixtures/fakes/FakeClock.h"
#include "fixtures/peers/DnsTestSupport.h"
#include "testap/services/ApDnsForwarder.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using dnstest::Bytes;
using enginetest::Delivery;
using enginetest::RecordingReceiver;
using testap::ApDnsForwarder;

constexpr uint8_t kDnsQuery = 19;
constexpr uint8_t kDnsResponse = 20;

// Starts an Access Point whose only service is the DNS forwarder and connects the client's engine
// to it. SetUp is empty, so a test has to call startAp before ask.
class ApDnsForwarding : public enginetest::EngineToTestAp {
protected:
    // Each test starts its Access Point with its own resolvers.
    void SetUp() override {}

    void startAp(const ApDnsForwarder::Config& forwarding) {
        testap::TestAccessPoint::Config config;
        config.certificateChainFile = server.chainFile;
        config.keyFile = server.keyFile;
        // The factory hands over the forwarder it makes, the only way a test gets hold of it to
        // wake it.
        config.services = {
            ApDnsForwarder::factory(forwarding, [this](ApDnsForwarder* made) { forwarder = made; })};
        ap = std::make_unique<testap::TestAccessPoint>(config);
        ap->start();
        // A fatal failure in here ends only this function, so the tests wrap their call of startAp
        // in the same macro to stop as well.
        ASSERT_NO_FATAL_FAILURE(connect());
    }

    // Sends DNS_QUERY [kind][message] on a new channel; the channel's receiver.
    RecordingReceiver& ask(uint8_t kind, const Bytes& message) {
        RecordingReceiver& receiver = newReceiver();
        QRTPChannel* channel = engine->openChannel(&receiver, __FILE__, __LINE__, true);
        // The kind byte goes in front of the DNS message and counts towards the length that
        // sendQRTPRecord must return.
        Bytes payload{kind};
        payload.insert(payload.end(), message.begin(), message.end());
        EXPECT_EQ(
            engine->sendQRTPRecord(channel, payload.data(), static_cast<int>(payload.size()), kDnsQuery),
            static_cast<int>(payload.size()));
        return receiver;
    }

    static ApDnsForwarder::Config resolvers(uint16_t dnsPort, uint16_t winsPort) {
        ApDnsForwarder::Config config;
        config.dnsAddress = "127.0.0.1";
        config.dnsPort = dnsPort;
        config.winsAddress = "127.0.0.1";
        config.winsPort = winsPort;
        return config;
    }

    // Null until the factory's callback has run. It is atomic so that the callback may run on
    // another thread than the test that reads it.
    std::atomic<ApDnsForwarder*> forwarder{nullptr};
    // Installed by the tests that move time; goes only after TearDown ended the threads.
    std::unique_ptr<FakeClock> clock;
};

TEST_F(ApDnsForwarding, TheResolversAnswerComesBackUnchanged) {
    dnstest::Dnsmasq dnsmasq;
    dnstest::UdpPeer wins;
    ASSERT_NO_FATAL_FAILURE(startAp(resolvers(dnsmasq.getPort(), wins.port())));
    const Bytes question = dnstest::query(0x7A7A, "a.test");
    // The same question, with the same id, goes straight to dnsmasq first; its answer is the
    // reference for the relayed one, byte for byte.
    const std::optional<Bytes> direct = dnsmasq.ask(question);
    ASSERT_TRUE(direct);

    RecordingReceiver& receiver = ask(ApDnsForwarder::kKindDns, question);
    const std::vector<Delivery> got = receiver.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, Delivery::Record);
    EXPECT_EQ(got[0].type, kDnsResponse);
    EXPECT_EQ(got[0].payload, *direct);
    // The answer ends with the data of its address record, so the last four bytes are the address
    // given for a.test.
    EXPECT_EQ(Bytes(direct->end() - 4, direct->end()), (Bytes{10, 1, 2, 3}));

    // Kind 2 goes to the WINS server, from which only the server's own answer is taken.
    const Bytes nameQuery = dnstest::query(0x0B0B, dnstest::netbiosEncoded("FILESERVER"), 32);
    RecordingReceiver& netbios = ask(ApDnsForwarder::kKindWins, nameQuery);
    // The datagram also tells which port the forwarder sent from; answers have to go back there.
    const std::optional<dnstest::Datagram> relayed = wins.receive();
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->bytes, nameQuery);
    // This peer sends from another port, with the right id 0x0B0B but other contents, and before
    // the real answer. If the forwarder went by the id alone, the payload ending in 9 would reach
    // the client instead of the one ending in 1.
    dnstest::UdpPeer forger;
    forger.sendTo({0x0B, 0x0B, 0x85, 0, 0, 0, 0, 9}, relayed->port);
    const Bytes answer = {0x0B, 0x0B, 0x84, 0, 0, 0, 0, 1};
    wins.sendTo(answer, relayed->port);
    const std::vector<Delivery> fromWins = netbios.waitFor(1);
    ASSERT_EQ(fromWins.size(), 1u);
    EXPECT_EQ(fromWins[0].payload, answer);
}

TEST_F(ApDnsForwarding, QueriesWithoutALoopbackServerAreRefusedWithAnAlert) {
    // Nothing has to listen on these ports, since each query below is expected to be refused.
    ApDnsForwarder::Config config = resolvers(53, 137);
    config.winsAddress = "192.0.2.1"; // not loopback: never relayed to
    ASSERT_NO_FATAL_FAILURE(startAp(config));
    struct Case {
        const char* what;
        uint8_t kind;
        Bytes message;
    };
    // In the last case the record holds the kind byte and nothing after it.
    const Case cases[] = {
        {"unknown kind", 3, dnstest::query(1, "a.test")},
        {"server not on loopback", ApDnsForwarder::kKindWins, dnstest::query(2, "a.test")},
        {"no message", ApDnsForwarder::kKindDns, {}},
    };
    for (const Case& c : cases) {
        RecordingReceiver& receiver = ask(c.kind, c.message);
        const std::vector<Delivery> got = receiver.waitFor(1);
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0].kind, Delivery::Error) << c.what;
        EXPECT_EQ(got[0].error.getCode(), ApDnsForwarder::kNoResponse) << c.what;
    }
}

TEST_F(ApDnsForwarding, NoAnswerInTimeGivesAnAlert) {
    // The clock goes in before the Access Point starts, so that the query's waiting time is
    // measured with it from the beginning.
    clock = std::make_unique<FakeClock>();
    dnstest::UdpPeer silent;
    ASSERT_NO_FATAL_FAILURE(startAp(resolvers(silent.port(), silent.port())));
    RecordingReceiver& receiver = ask(ApDnsForwarder::kKindDns, dnstest::query(5, "slow.test"));
    // Receiving the query proves that it was relayed and is now waiting. Moving the clock earlier
    // could leave the query with a start time after the jump, and it would not run out.
    ASSERT_TRUE(silent.receive());
    ASSERT_NE(forwarder.load(), nullptr);
    // One millisecond past 20 seconds, so the forwarder may wait no longer than that for an
    // answer.
    clock->advanceMilliseconds(20001);
    // Moving a fake clock does not end a real wait, so the forwarder is woken to look at the time
    // again.
    forwarder.load()->wakeUp();
    const std::vector<Delivery> got = receiver.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, Delivery::Error);
    EXPECT_EQ(got[0].error.getCode(), ApDnsForwarder::kNoResponse);
}

} // namespace
