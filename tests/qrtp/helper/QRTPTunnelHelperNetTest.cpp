// test-label: net
// The session helper tunnel against the in-process test Access Point, whose session service
// records keep-alive channels, logoffs and single-sign-on answers. The whole program runs on a
// fake clock: the helper's passes are driven by moving it.
#include "base/objects/UserCommunication.h"
#include "fixtures/ap/EngineToTestAp.h"
#include "fixtures/fakes/FakeClock.h"
#include "fixtures/tunnels/TunnelTestSupport.h"
#include "qrtp/engine/QRTPChannel.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/helper/QRTPTunnelHelper.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "testap/services/ApSessionService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using enginetest::RecordingReceiver;
using testap::ApSessionService;
using tunneltest::TestTunnel;
using tunneltest::TunnelToTestAp;
using Bytes = std::vector<uint8_t>;

constexpr int kHelperWaitMs = 60000;
const char* const kHost = "ap.example";
const uint8_t kHelperDigest[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                   0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

// Installed once and never removed: engine and dispatcher threads may read it to the very end.
FakeClock& fakeClock() {
    static FakeClock* clock = new FakeClock;
    return *clock;
}

// Polls a condition that another thread makes true soon; false after a minute.
bool helperEventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHelperWaitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Threads of this process with that name (names are cut to 15 bytes).
int threadsNamed(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name.substr(0, 15))
            ++count;
    }
    return count;
}

// Fills the fields it is asked for, like a user who signs on.
class SigningOnListener : public AuthListener {
public:
    int onAuthRequest(uint8_t*, int, int, const std::string&) override { return 0; }
    int onAuthChallenge(uint8_t*, int, int, std::string&) override { return 0; }
    bool onSSORequest(const char*, std::vector<SSOField>& fields, const std::string&) override {
        for (SSOField& field : fields)
            if (!field.readOnly)
                field.value = field.name == "username" ? "alice" : "secret";
        return true;
    }
};

class SessionHelper : public TunnelToTestAp {
protected:
    void SetUp() override {
        fakeClock();
        TunnelToTestAp::SetUp();
        // The same Access Point again, with the session service.
        ap.reset();
        testap::TestAccessPoint::Config config;
        config.certificateChainFile = server.chainFile;
        config.keyFile = server.keyFile;
        config.services.push_back(ApSessionService::factory(session));
        ap = std::make_unique<testap::TestAccessPoint>(config);
        ap->start();
        tunneltest::resolvedPort() = ap->port();
        port = ap->port();
        helper = new QRTPTunnelHelper(kHost, port, kHelperDigest);
        helper->setClockPollInterval(1);
        probe = new TestTunnel;
    }

    void TearDown() override {
        helper->stop();
        EXPECT_EQ(helper->testFlags(QRTPTunnelHelper::SESSION_HELPER_STARTED), 0u);
        // A message of the dispatcher may hold the helper a moment longer.
        EXPECT_TRUE(helperEventually([&] { return helper->getRefCount() == 1; }));
        helper.release();
        for (QRTPChannelEngine* engine : probeEngines)
            probe->releaseChannelEngine(engine);
        probe.release(); // the last tunnel stops every engine
        TunnelToTestAp::TearDown();
    }

    // Starts the helper with keep-alive on; the keep-alive channel as the Access Point saw it.
    std::optional<ApSessionService::Channel> startKeepAlive() {
        EXPECT_TRUE(helper->start());
        helper->setKeepAlive(1);
        if (!session->waitForKeepAlives(1, kHelperWaitMs))
            return std::nullopt;
        return session->keepAlives().front();
    }

    // The engine of the Access Point with a user for the test (connecting when there is none).
    QRTPChannelEngine* probeEngine() {
        QRTPChannelEngine* engine = probe->getChannelEngine(kHost, port, false);
        probeEngines.push_back(engine);
        return engine;
    }

    // Sends a LOGOFF on the engine as a marker and returns the records the Access Point got
    // before it: everything the engine wrote before is among them.
    std::vector<testap::ApRecord> recordsBeforeMarker(QRTPChannelEngine* engine) {
        engine->sendLogoffRequest();
        ++markers;
        EXPECT_TRUE(session->waitForLogoffs(markers, kHelperWaitMs));
        std::vector<testap::ApRecord> before;
        size_t logoffs = 0;
        for (const testap::ReceivedRecord& received : ap->received().records()) {
            if (received.record.channel == 0 && received.record.type == QRTP_RECORD_LOGOFF &&
                ++logoffs == markers)
                break;
            before.push_back(received.record);
        }
        return before;
    }

    static size_t count(const std::vector<testap::ApRecord>& records, uint16_t channel, uint8_t type) {
        size_t n = 0;
        for (const testap::ApRecord& record : records)
            n += record.channel == channel && record.type == type ? 1 : 0;
        return n;
    }

    // The PINGs on channel 0 once the helper's thread has acted on every wake-up and on the
    // clock as it is now.
    size_t settledPings(QRTPChannelEngine* engine) {
        const uint64_t waits = helper->getWaitsBegun();
        EXPECT_TRUE(helperEventually([&] { return helper->getWaitsBegun() >= waits + 2; }));
        return count(recordsBeforeMarker(engine), 0, QRTP_RECORD_PING);
    }

    std::shared_ptr<ApSessionService::Log> session = std::make_shared<ApSessionService::Log>();
    uint16_t port = 0;
    Reference<QRTPTunnelHelper> helper;
    Reference<TestTunnel> probe;
    std::vector<QRTPChannelEngine*> probeEngines;
    size_t markers = 0;
};

TEST_F(SessionHelper, StartTwiceStartsOneThread) {
    EXPECT_TRUE(helper->start());
    EXPECT_FALSE(helper->start());
    helper->setKeepAlive(1);
    ASSERT_TRUE(session->waitForKeepAlives(1, kHelperWaitMs)); // the thread has named itself by now
    // The engine thread it made starts with its name: a round trip through it renames it.
    const Reference<testap::ApConnection> connection = ap->waitForConnection(0, kHelperWaitMs);
    ASSERT_TRUE(connection);
    connection->pingChannel(session->keepAlives().front().channel);
    ASSERT_TRUE(
        connection->channels().waitForPingAnswers(session->keepAlives().front().channel, 1, kHelperWaitMs));
    EXPECT_EQ(threadsNamed("QRTPTunnelHelper"), 1);
}

TEST_F(SessionHelper, StopWithoutStartReturns) {
    helper->stop();
    EXPECT_EQ(helper->testFlags(QRTPTunnelHelper::SESSION_HELPER_STOP),
              QRTPTunnelHelper::SESSION_HELPER_STOP);
    EXPECT_TRUE(ap->connections().empty());
}

TEST_F(SessionHelper, KeepAliveChannelOnceAndAPingEveryThreeSeconds) {
    const auto keepAlive = startKeepAlive();
    ASSERT_TRUE(keepAlive);
    QRTPChannelEngine* engine = probeEngine();
    engine->setPollInterval(3600000); // its own idle pings would mix with the helper's
    EXPECT_EQ(engine->getUsers(), 2); // the keep-alive channel's and the test's

    helper->setKeepAlive(1); // again: the open channel serves
    const size_t first = settledPings(engine);
    EXPECT_GE(first, 1u); // the pass that opened the channel pinged
    for (size_t i = 1; i <= 3; ++i) {
        fakeClock().advanceMilliseconds(QRTPTunnelHelper::PASS_INTERVAL_MS - 1);
        EXPECT_EQ(settledPings(engine), first + i - 1);
        fakeClock().advanceMilliseconds(1);
        EXPECT_EQ(settledPings(engine), first + i);
    }
    const auto records = recordsBeforeMarker(engine);
    EXPECT_EQ(count(records, keepAlive->channel, QRTP_RECORD_KEEP_ALIVE), 1u);
    EXPECT_EQ(session->keepAlives().size(), 1u);
    EXPECT_EQ(ap->connections().size(), 1u);
    const auto keepAliveRecord = ap->received().waitForRecord(keepAlive->channel, QRTP_RECORD_KEEP_ALIVE, 0);
    ASSERT_TRUE(keepAliveRecord);
    EXPECT_TRUE(keepAliveRecord->record.payload.empty());
}

TEST_F(SessionHelper, KeepAliveOffStopsThePingsAndKeepsTheChannel) {
    const auto keepAlive = startKeepAlive();
    ASSERT_TRUE(keepAlive);
    QRTPChannelEngine* engine = probeEngine();
    engine->setPollInterval(3600000);
    helper->setKeepAlive(0);
    const size_t before = settledPings(engine);
    fakeClock().advanceMilliseconds(QRTPTunnelHelper::PASS_INTERVAL_MS);
    EXPECT_EQ(settledPings(engine), before);
    const auto channel = ap->connections().front()->channels().find(keepAlive->channel);
    ASSERT_TRUE(channel);
    EXPECT_FALSE(channel->closedByClient);
}

TEST_F(SessionHelper, ReopensOnANewConnectionWhenTheAccessPointDropsIt) {
    const auto keepAlive = startKeepAlive();
    ASSERT_TRUE(keepAlive);
    const Reference<testap::ApConnection> first = ap->waitForConnection(0, kHelperWaitMs);
    ASSERT_TRUE(first);
    EXPECT_EQ(keepAlive->connection, first->id());

    first->abort();
    ASSERT_TRUE(session->waitForKeepAlives(2, kHelperWaitMs)); // no clock move: the disconnect wakes it
    const Reference<testap::ApConnection> second = ap->waitForConnection(1, kHelperWaitMs);
    ASSERT_TRUE(second);
    EXPECT_EQ(session->keepAlives().at(1).connection, second->id());
    // The dead engine went with its last user; the helper holds the new one.
    EXPECT_EQ(QRTPTunnel::getChannelEngineCount(), 1);
    EXPECT_EQ(probeEngine()->getUsers(), 2);
}

TEST_F(SessionHelper, AClosedOrAlertedChannelIsReplacedOnTheSameConnection) {
    for (const uint8_t ending : {QRTP_RECORD_CLOSE, QRTP_RECORD_ALERT}) {
        SCOPED_TRACE(static_cast<int>(ending));
        const size_t seen = session->keepAlives().size();
        if (seen == 0) {
            ASSERT_TRUE(startKeepAlive());
        }
        const ApSessionService::Channel old = session->keepAlives().back();
        const Reference<testap::ApConnection> connection = ap->waitForConnection(0, kHelperWaitMs);
        ASSERT_TRUE(connection);
        if (ending == QRTP_RECORD_CLOSE)
            connection->closeChannel(old.channel);
        else
            connection->sendAlert(old.channel, 1032067, "keep-alive refused");
        ASSERT_TRUE(session->waitForKeepAlives(seen + (seen == 0 ? 2 : 1), kHelperWaitMs));
        const ApSessionService::Channel fresh = session->keepAlives().back();
        EXPECT_EQ(fresh.connection, old.connection);
        EXPECT_NE(fresh.channel, old.channel);
        EXPECT_TRUE(connection->channels().waitForClientClose(old.channel, kHelperWaitMs));
    }
    EXPECT_EQ(ap->connections().size(), 1u);
}

TEST_F(SessionHelper, APingOnTheChannelIsAcknowledged) {
    const auto keepAlive = startKeepAlive();
    ASSERT_TRUE(keepAlive);
    const Reference<testap::ApConnection> connection = ap->waitForConnection(0, kHelperWaitMs);
    ASSERT_TRUE(connection);
    connection->pingChannel(keepAlive->channel);
    EXPECT_TRUE(connection->channels().waitForPingAnswers(keepAlive->channel, 1, kHelperWaitMs));
    const auto ack = ap->received().waitForRecord(keepAlive->channel, QRTP_RECORD_ACK, kHelperWaitMs);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->record.payload, Bytes{QRTP_RECORD_PING});
}

TEST_F(SessionHelper, StopReturnsOnceTheChannelIsGone) {
    const auto keepAlive = startKeepAlive();
    ASSERT_TRUE(keepAlive);
    QRTPChannelEngine* engine = probeEngine();
    EXPECT_EQ(engine->getUsers(), 2);
    helper->stop();
    // The disconnect gave the helper's user back before stop returned.
    EXPECT_EQ(engine->getUsers(), 1);
    const Reference<testap::ApConnection> connection = ap->waitForConnection(0, kHelperWaitMs);
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->channels().waitForClientClose(keepAlive->channel, kHelperWaitMs));
    // The channel table sees the close before the record reaches the log.
    const auto close = ap->received().waitForRecord(keepAlive->channel, QRTP_RECORD_CLOSE, kHelperWaitMs);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->record.payload, Bytes{0});
}

TEST_F(SessionHelper, LogoffAndSsoWithoutALiveEngineSendNothing) {
    helper->logoff();
    EXPECT_TRUE(helper->sendSSOResponse({{"username", "alice", false, false}}));
    EXPECT_TRUE(ap->connections().empty()); // no connection was made for them

    // An engine that went bad but is still held by someone is not live either.
    QRTPChannelEngine* engine = probeEngine();
    RecordingReceiver receiver;
    engine->openChannel(&receiver, __FILE__, __LINE__);
    const Reference<testap::ApConnection> connection = ap->waitForConnection(0, kHelperWaitMs);
    ASSERT_TRUE(connection);
    connection->abort();
    ASSERT_TRUE(receiver.waitForDisconnect());
    helper->logoff();
    EXPECT_TRUE(helper->sendSSOResponse({{"username", "alice", false, false}}));
    EXPECT_EQ(ap->connections().size(), 1u);
    EXPECT_EQ(session->logoffs(), 0u);
    EXPECT_TRUE(session->ssoAnswers().empty());
}

TEST_F(SessionHelper, LogoffGoesOnChannelZeroOfTheLiveEngine) {
    probeEngine();
    helper->logoff();
    ASSERT_TRUE(session->waitForLogoffs(1, kHelperWaitMs));
    const auto logoff = ap->received().waitForRecord(0, QRTP_RECORD_LOGOFF, 0);
    ASSERT_TRUE(logoff);
    EXPECT_TRUE(logoff->record.payload.empty());
    EXPECT_EQ(ap->connections().size(), 1u);
}

TEST_F(SessionHelper, SsoAnswersUpTo256BytesGoOnChannelZero) {
    QRTPChannelEngine* engine = probeEngine();
    const std::string name = "n";
    struct Case {
        std::vector<SSOField> fields;
        bool result;
        std::optional<Bytes> payload; // none: nothing sent
    };
    const auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
    const std::vector<Case> cases = {
        {{}, true, Bytes{}},
        {{{"username", "alice", false, false}, {"password", "pw", false, true}},
         true,
         bytes(std::string("username\0alice\0password\0pw\0", 27))},
        {{{name, std::string(253, 'v'), false, false}},
         true,
         bytes(name + '\0' + std::string(253, 'v') + '\0')},
        {{{name, std::string(254, 'v'), false, false}}, false, std::nullopt},
        {{{"a", std::string(200, 'v'), false, false}, {"b", std::string(200, 'v'), false, false}},
         false,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.size());
        const size_t before = count(recordsBeforeMarker(engine), 0, QRTP_RECORD_SSO_RESPONSE);
        EXPECT_EQ(helper->sendSSOResponse(c.fields), c.result);
        const auto records = recordsBeforeMarker(engine);
        EXPECT_EQ(count(records, 0, QRTP_RECORD_SSO_RESPONSE), before + (c.payload ? 1 : 0));
        if (c.payload) {
            const ApSessionService::SsoAnswer last = session->ssoAnswers().back();
            EXPECT_EQ(last.channel, 0);
            for (auto it = records.rbegin(); it != records.rend(); ++it)
                if (it->type == QRTP_RECORD_SSO_RESPONSE) {
                    EXPECT_EQ(it->payload, *c.payload);
                    break;
                }
        }
    }
    EXPECT_EQ(ap->connections().size(), 1u);
}

TEST_F(SessionHelper, AnSsoRequestOnTheChannelIsAnsweredThere) {
    static SigningOnListener listener;    // the dispatcher may use it after the test
    usercomm::UserCommunication::start(); // false when an earlier test started it
    helper->setAuthListener(&listener);
    const auto keepAlive = startKeepAlive();
    ASSERT_TRUE(keepAlive);
    const Reference<testap::ApConnection> connection = ap->waitForConnection(0, kHelperWaitMs);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(ApSessionService::requestSso(
        *connection, keepAlive->channel, "Sign on",
        {{0, "username", ""}, {0, "password", ""}, {testap::SsoField::kReadOnly, "domain", "corp"}}));
    ASSERT_TRUE(session->waitForSsoAnswers(1, kHelperWaitMs));
    const ApSessionService::SsoAnswer answer = session->ssoAnswers().front();
    EXPECT_EQ(answer.channel, keepAlive->channel);
    EXPECT_EQ(answer.pairs,
              (testap::NameValues{{"username", "alice"}, {"password", "secret"}, {"domain", "corp"}}));
}

} // namespace
