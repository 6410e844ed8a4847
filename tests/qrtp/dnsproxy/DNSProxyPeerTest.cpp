// test-label: peer
// DNS forwarding through the in-process test Access Point, whose DNS service asks a real dnsmasq.
#include "base/objects/Reference.h"
#include "base/objects/UserCommunication.h"
#include "fixtures/fakes/FakeClock.h"
#include "fixtures/peers/DnsTestSupport.h"
#include "fixtures/privileged/RecordingDriverController.h"
#include "fixtures/tunnels/TunnelTestSupport.h"
#include "qrtp/dnsproxy/DNSProxy.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/tunnel/AlertListener.h"
#include "testap/services/ApDnsForwarder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {

using dnstest::Bytes;
using dnstest::Datagram;
using dnstest::kWaitMs;
using dnstest::query;
using dnstest::redirectHeader;
using dnstest::UdpPeer;

// Sends DNS queries from a plain UDP socket to a DNSProxy and checks where each one ends up. A
// query carries a redirect header naming the server the program asked. The proxy then answers it
// from a local lookup, sends it on a tunnel channel to the Access Point, or passes it to the
// server asked. The tests compare what the program got back with the records the Access Point
// logged, the driver calls and the alerts. Setup order matters: dnsmasq comes first because its
// port goes into the Access Point's configuration, and the Access Point runs before the proxy
// starts.
uint32_t loopback() {
    return htonl(INADDR_LOOPBACK);
}

// Alerts arrive on another thread than the test's, so both lists are filled and read under the
// mutex.
class RecordingAlerts : public AlertListener {
public:
    void onAlert(const Ezo& error) override {
        std::lock_guard lock(mutex);
        codes.push_back(error.getCode());
        errors.push_back(error);
        changed.notify_all();
    }
    // Waits until count alerts came; returns all their codes.
    std::vector<uint32_t> waitFor(size_t count) {
        std::unique_lock lock(mutex);
        // The result of the wait is ignored: after a timeout the shorter list is returned, and the
        // caller's comparison fails on it.
        changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return codes.size() >= count; });
        return codes;
    }
    // Does not wait, so call waitFor() first. Returns a copy, which stays valid while further
    // alerts come in.
    std::vector<Ezo> all() {
        std::lock_guard lock(mutex);
        return errors;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint32_t> codes;
    std::vector<Ezo> errors;
};

class DnsProxyThroughAp : public tunneltest::TunnelToTestAp {
protected:
    // SetUp() reads this, not the constructor, so a derived fixture's override takes effect.
    virtual std::string winsAddress() const { return "127.0.0.1"; }

    void SetUp() override {
        usercomm::UserCommunication::start(); // false when an earlier test started it
        TunnelToTestAp::SetUp();
        dnsmasq = std::make_unique<dnstest::Dnsmasq>();
        // The same Access Point, now with its DNS service.
        ap.reset();
        testap::TestAccessPoint::Config config;
        config.certificateChainFile = server.chainFile;
        config.keyFile = server.keyFile;
        testap::ApDnsForwarder::Config forwarding;
        forwarding.dnsAddress = "127.0.0.1";
        forwarding.dnsPort = dnsmasq->getPort();
        forwarding.winsAddress = winsAddress();
        // DNS and WINS both point at the same dnsmasq, so one server answers both kinds of query.
        forwarding.winsPort = dnsmasq->getPort();
        config.services = {testap::ApDnsForwarder::factory(forwarding)};
        ap = std::make_unique<testap::TestAccessPoint>(config);
        ap->start();
        // The new Access Point may listen on another port than the one the base class started, so
        // the stored port is replaced. The proxy below is still told 443.
        tunneltest::resolvedPort() = ap->port();

        // Port 0 instead of a fixed one: the tests read the real port from getLocalPort().
        proxy = new DNSProxy(loopback(), 0, table);
        driver = std::make_unique<RecordingDriverController>(*proxy);
        proxy->setAlertListener(&alerts);
        proxy->setServer("ap.example", 443);
        proxy->setDnsForwarding(true);
        proxy->setWinsForwarding(true);
        // A fatal failure here skips the test body, but TearDown() still runs.
        ASSERT_TRUE(proxy->start());
    }
    // The proxy is stopped and given up while the Access Point still runs; the base class cleans
    // up last.
    void TearDown() override {
        if (proxy) // not when SetUp failed before making it
            proxy->stop();
        proxy.release();
        ap.reset();
        TunnelToTestAp::TearDown();
    }

    // A query the program sent to 127.0.0.1 on the port (53 DNS, 137 NetBIOS name service).
    void send(const Bytes& message, uint16_t serverPort) {
        // The header names the server asked, then the program's own address and port; the datagram
        // itself goes to the proxy's port.
        program.sendRedirected(redirectHeader(loopback(), serverPort, loopback(), program.port()), message,
                               proxy->getLocalPort());
    }

    // Keeps the order of arrival. Queries that a hook left unanswered are included, because the
    // log is written before the hook is looked up.
    std::vector<testap::ApRecord> dnsQueriesAtAp() {
        std::vector<testap::ApRecord> out;
        for (const testap::ReceivedRecord& received : ap->received().records())
            if (received.record.type == QRTP_RECORD_DNS_QUERY)
                out.push_back(received.record);
        return out;
    }

    // Installed by the tests that move time; goes only after every thread using it has ended.
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<dnstest::Dnsmasq> dnsmasq;
    dnstest::FakeLocalAddresses table;
    RecordingAlerts alerts;
    // Declared after table and alerts, which it is given, so both outlive it.
    Reference<DNSProxy> proxy;
    std::unique_ptr<RecordingDriverController> driver;
    UdpPeer program;
};

TEST_F(DnsProxyThroughAp, AForwardedQueryTravelsAsRecord19AndItsAnswerComesBackByteForByte) {
    const Bytes question = query(0x5151, "a.test");
    send(question, 53);
    const std::optional<Datagram> answer = program.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->port, proxy->getLocalPort());
    // The same question with the same id goes straight to dnsmasq, so the two answers can be
    // compared whole, id included.
    const std::optional<Bytes> direct = dnsmasq->ask(question);
    ASSERT_TRUE(direct);
    EXPECT_EQ(answer->bytes, *direct);

    const std::vector<testap::ApRecord> queries = dnsQueriesAtAp();
    ASSERT_EQ(queries.size(), 1u);
    // The payload is a kind byte, 1 for DNS, followed by the program's query unchanged.
    Bytes expected{1};
    expected.insert(expected.end(), question.begin(), question.end());
    EXPECT_EQ(queries[0].payload, expected);
    EXPECT_NE(queries[0].channel, 0);

    const std::vector<DriverCall> calls = driver->calls("addIncomingUdp");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].address2, loopback());
    EXPECT_EQ(calls[0].port2, 53);
    EXPECT_EQ(calls[0].port3, program.port());
    TrafficCounters counters;
    proxy->getStatistics(counters);
    // Bytes sent include the kind byte, one more than the query itself; bytes received are just
    // the DNS message.
    EXPECT_EQ(counters.getBytesSent(), expected.size());
    EXPECT_EQ(counters.getBytesReceived(), direct->size());
}

TEST_F(DnsProxyThroughAp, NetbiosQueriesTravelAsKindTwo) {
    const Bytes question = query(0x0C0C, dnstest::netbiosEncoded("FILESERVER"), 32);
    send(question, 137);
    const std::optional<Datagram> answer = program.receive();
    ASSERT_TRUE(answer);
    // Only the id is compared: this test is about the kind byte, whatever dnsmasq says about the
    // name.
    EXPECT_EQ(dnstest::messageId(answer->bytes), 0x0C0C);
    const std::vector<testap::ApRecord> queries = dnsQueriesAtAp();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].payload.at(0), 2);
}

// Names are compared without regard to case. Forwarding such a query would need a connection to
// the very Access Point whose name is being looked up.
TEST_F(DnsProxyThroughAp, TheAccessPointsOwnNameIsNeverForwarded) {
    // Any type, with or without the trailing dot: sent to the server asked instead (nobody there).
    send(query(1, "AP.example"), 53);
    send(dnstest::queryWithName(2, dnstest::labels("ap.example"), 28), 53);
    Bytes dotted = query(3, "ap.example");
    send(dotted, 53);
    // Then a query that is forwarded: by its answer, the ones before it were handled.
    send(query(4, "a.test"), 53);
    const std::optional<Datagram> answer = program.receive();
    ASSERT_TRUE(answer);
    // The ids tell the queries apart: a first answer with id 4 means that nothing came back for 1
    // to 3.
    EXPECT_EQ(dnstest::messageId(answer->bytes), 4);
    const std::vector<testap::ApRecord> queries = dnsQueriesAtAp();
    ASSERT_EQ(queries.size(), 1u);
    // Skips the kind byte to reach the DNS message and its id.
    EXPECT_EQ(dnstest::messageId(Bytes(queries[0].payload.begin() + 1, queries[0].payload.end())), 4);
}

TEST_F(DnsProxyThroughAp, LocalLookupsComeBeforeForwarding) {
    proxy->addLocalLookup("*.test", dnstest::address(10, 7, 7, 7));
    send(query(9, "a.test"), 53);
    const std::optional<Datagram> answer = program.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(Bytes(answer->bytes.end() - 4, answer->bytes.end()), (Bytes{10, 7, 7, 7}));
    // Removal ignores case too: *.TEST takes away *.test.
    proxy->removeLocalLookup("*.TEST");
    send(query(10, "a.test"), 53);
    const std::optional<Datagram> forwarded = program.receive();
    ASSERT_TRUE(forwarded);
    EXPECT_EQ(Bytes(forwarded->bytes.end() - 4, forwarded->bytes.end()), (Bytes{10, 1, 2, 3}));
    // Two queries were sent, but the first was answered locally and left no record at the Access
    // Point.
    EXPECT_EQ(dnsQueriesAtAp().size(), 1u);
}

TEST_F(DnsProxyThroughAp, AnUnreachableAccessPointIsShownAndTheQueryGoesToTheServerAsked) {
    testap::UpgradeAnswer refused;
    refused.statusLine = "HTTP/1.1 403 Forbidden";
    refused.headers.clear();
    // Set before the first query, as that query is what makes the proxy connect.
    ap->script().setUpgradeAnswer(refused);
    send(query(0x4444, "a.test"), 53);
    // Shown at once on the proxy's thread; the query then goes to 127.0.0.1:53 itself.
    EXPECT_EQ(alerts.waitFor(1), (std::vector<uint32_t>{5030012}));
    EXPECT_TRUE(dnsQueriesAtAp().empty());
}

TEST_F(DnsProxyThroughAp, AForwardedQueryWithoutAnswerIsGivenUpAfterTwentySeconds) {
    clock = std::make_unique<FakeClock>();
    // Answered by the proxy itself, so it works as a marker even while the Access Point keeps
    // silent.
    proxy->addLocalLookup("marker.lan", dnstest::address(10, 9, 9, 9));
    std::mutex mutex;
    std::condition_variable queried;
    std::vector<uint16_t> channels;
    ap->script().setHook(QRTP_RECORD_DNS_QUERY, [&](testap::ApConnection&, uint16_t channel, const Bytes&) {
        std::lock_guard lock(mutex);
        channels.push_back(channel);
        queried.notify_all();
    });
    const Bytes question = query(0x6161, "a.test");
    send(question, 53);
    {
        // The hook's own call, not the received log (written before the hook is looked up): the
        // hook may be taken away below only once it has kept the query from being answered.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            queried.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return !channels.empty(); }));
    }
    // One second past the limit of twenty.
    clock->advanceSeconds(21);
    // Moving the fake clock does not end a wait in progress, so the proxy's thread is woken to
    // look at the time again.
    proxy->wakeUp();
    // The marker's answer shows that the sweep that gave the query up has run.
    send(query(0x7272, "marker.lan"), 53);
    std::optional<Datagram> answer = program.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(dnstest::messageId(answer->bytes), 0x7272);

    // The Access Point's late answer finds the channel closed; the next query's answer comes next.
    ap->script().setHook(QRTP_RECORD_DNS_QUERY, nullptr);
    Reference<testap::ApConnection> connection = ap->waitForConnection(0, kWaitMs);
    ASSERT_TRUE(connection);
    uint16_t lateChannel = 0;
    {
        std::lock_guard lock(mutex);
        // One entry means the query was sent once and not repeated while it waited.
        ASSERT_EQ(channels.size(), 1u);
        lateChannel = channels[0];
    }
    // A genuine answer with the id 0x6161, so nothing but the closed channel can keep it from the
    // program.
    const std::optional<Bytes> late = dnsmasq->ask(question);
    ASSERT_TRUE(late);
    ASSERT_TRUE(connection->sendRecord(lateChannel, QRTP_RECORD_DNS_RESPONSE, *late));
    // Sent after the late answer on the same connection, so a late answer that was passed on would
    // reach the program first.
    send(query(0x8383, "a.test"), 53);
    answer = program.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(dnstest::messageId(answer->bytes), 0x8383) << "the late answer was passed on";
}

TEST_F(DnsProxyThroughAp, QueriesInFlightTogetherAreEachAnswered) {
    constexpr uint16_t kQueries = 24;
    for (uint16_t id = 1; id <= kQueries; ++id)
        send(query(id, "a.test"), 53);
    // A set, because answers may come in any order and a repeated one must not count twice: 24
    // answers with one id doubled would give 23.
    std::set<uint16_t> answered;
    for (uint16_t i = 0; i < kQueries; ++i) {
        const std::optional<Datagram> answer = program.receive();
        ASSERT_TRUE(answer) << answered.size() << " answered";
        answered.insert(dnstest::messageId(answer->bytes));
    }
    EXPECT_EQ(answered.size(), kQueries);
    EXPECT_EQ(dnsQueriesAtAp().size(), kQueries);
}

TEST_F(DnsProxyThroughAp, StopEndsAQueryInFlightAndGivesTheEngineBack) {
    // An empty hook swallows the query, which keeps its channel open until stop().
    ap->script().setHook(QRTP_RECORD_DNS_QUERY, [](testap::ApConnection&, uint16_t, const Bytes&) {});
    send(query(0x9191, "a.test"), 53);
    ASSERT_TRUE(ap->received().waitForRecord(
        [](const testap::ReceivedRecord& received) { return received.record.type == QRTP_RECORD_DNS_QUERY; },
        kWaitMs));
    tunneltest::TestTunnel other;
    // Finding the engine adds a user, which has to be given back below.
    QRTPChannelEngine* engine = other.findChannelEngine("ap.example", 443, false);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->getUsers(), 2) << "the query's and ours";
    // TearDown() calls stop() again, so a second call has to be harmless.
    proxy->stop();
    EXPECT_EQ(engine->getUsers(), 1) << "the query's channel is gone";
    other.releaseChannelEngine(engine);
    EXPECT_FALSE(program.receive(0));
}

// An Access Point without a WINS server alerts; the alert names the query.
class DnsProxyThroughApWithoutWins : public DnsProxyThroughAp {
protected:
    std::string winsAddress() const override { return ""; }
};

TEST_F(DnsProxyThroughApWithoutWins, AnAlertOfTheAccessPointIsShownWithTheQuery) {
    const std::string encoded = dnstest::netbiosEncoded("FILESERVER");
    send(query(0x0E0E, encoded, 32), 137);
    // The Access Point's own code reaches the listener unchanged.
    ASSERT_EQ(alerts.waitFor(1), (std::vector<uint32_t>{testap::ApDnsForwarder::kNoResponse}));
    const Ezo error = alerts.all().at(0);
    const char* name = error.getDetails().find("query");
    const char* type = error.getDetails().find("type");
    // A missing detail gives a null pointer, which EXPECT_STREQ reports as a failure instead of
    // reading it.
    EXPECT_STREQ(name, encoded.c_str());
    EXPECT_STREQ(type, "wins");
    EXPECT_FALSE(program.receive(0));
}

} // namespace
