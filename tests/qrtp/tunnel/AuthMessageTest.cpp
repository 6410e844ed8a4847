// test-label: net
// Authentication and alert messages over an engine of the tunnel registry, connected to the
// in-process test Access Point. Handlers run on the test thread as the dispatcher runs them.
#include "qrtp/tunnel/AuthMessage.h"
#include "base/net/TrafficCounters.h"
#include "base/objects/UserCommunication.h"
#include "fixtures/ap/EngineToTestAp.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/tunnel/AlertListener.h"
#include "qrtp/tunnel/AlertMessage.h"
#include "qrtp/tunnel/AuthListener.h"
#include "qrtp/tunnel/QRTPTunnel.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

namespace {

using namespace enginetest;

// Each operation runs the function the test gave it.
class ScriptedAuthListener : public AuthListener {
public:
    std::function<int(uint8_t*, int, int, const std::string&)> login;
    std::function<int(uint8_t*, int, int, std::string&)> challenge;
    std::function<bool(const char*, std::vector<SSOField>&)> sso;

    int onAuthRequest(uint8_t* buffer, int length, int capacity, const std::string& accessPoint) override {
        return login(buffer, length, capacity, accessPoint);
    }
    int onAuthChallenge(uint8_t* buffer, int length, int capacity, std::string& accessPoint) override {
        return challenge(buffer, length, capacity, accessPoint);
    }
    bool onSSORequest(const char* title, std::vector<SSOField>& fields, const std::string&) override {
        return sso(title, fields);
    }
};

class AuthMessages : public EngineToTestAp {
protected:
    void SetUp() override {
        EngineToTestAp::SetUp();
        tunnel = new FakeTunnel;
        tunnel->setAuthListener(&listener);
        engine = tunnel->getChannelEngine("localhost", ap->port(), false);
        ASSERT_NE(engine, nullptr);
        connection = ap->waitForConnection(0, kWaitMs);
        ASSERT_TRUE(connection);
        channel = engine->openChannel(&receiver, __FILE__, __LINE__);
    }
    void TearDown() override {
        // A message the dispatcher has not dropped yet holds the tunnel, its engine and channel.
        usercomm::UserCommunication::waitForEarlierJobs();
        if (engine != nullptr) {
            engine->releaseChannelRef(channel);
            EXPECT_TRUE(receiver.waitForDisconnect());
            tunnel->releaseChannelEngine(engine);
        }
        // The last tunnel's end stops every engine and frees its TLS connection: here, not on the
        // dispatcher after the test program ended.
        EXPECT_EQ(tunnel->getRefCount(), 1);
        tunnel.release();
        EngineToTestAp::TearDown();
    }

    // Posts and handles the record as the dispatcher would.
    void handle(uint8_t type, const Bytes& payload) {
        Reference<MultiReferencedObject> message(new AuthMessage(
            type, tunnel.get(), engine, channel, payload.data(), static_cast<int>(payload.size())));
        AuthMessage::handle(&message);
    }

    // Sends a DATA marker and waits for it: everything sent before is then in the log.
    void flush(uint8_t marker) {
        const Bytes data{marker, marker, marker};
        ASSERT_EQ(engine->sendQRTPRecord(channel, data.data(), 3, QRTP_RECORD_DATA), 3);
        ASSERT_TRUE(waitAtAp(channel->id, QRTP_RECORD_DATA, data));
    }

    // The payloads of the records of that type on the test channel, in order.
    std::vector<Bytes> payloadsAtAp(uint8_t type) {
        std::vector<Bytes> payloads;
        for (const testap::ReceivedRecord& received : ap->received().records())
            if (received.record.channel == channel->id && received.record.type == type)
                payloads.push_back(received.record.payload);
        return payloads;
    }

    Reference<FakeTunnel> tunnel;
    QRTPChannelEngine* engine = nullptr;
    QRTPChannel* channel = nullptr;
    RecordingReceiver receiver;
    ScriptedAuthListener listener;
};

TEST_F(AuthMessages, LoginFormAnsweredOnTheSameChannel) {
    std::string seenAccessPoint;
    Bytes seenForm;
    listener.login = [&](uint8_t* buffer, int length, int capacity, const std::string& accessPoint) {
        seenAccessPoint = accessPoint;
        seenForm.assign(buffer, buffer + length);
        EXPECT_GE(capacity, 512);
        std::memcpy(buffer, "id\0do\0login\0", 12);
        return 12;
    };
    handle(QRTP_RECORD_AUTH_REQUEST, {1, 0, 'f', 0});
    const auto answer = waitAtAp(channel->id, QRTP_RECORD_AUTH_CHALLENGE);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->record.payload, Bytes(reinterpret_cast<const uint8_t*>("id\0do\0login\0"),
                                            reinterpret_cast<const uint8_t*>("id\0do\0login\0") + 12));
    EXPECT_EQ(seenForm, (Bytes{1, 0, 'f', 0}));
    EXPECT_EQ(seenAccessPoint, "localhost:" + std::to_string(ap->port()));
    EXPECT_TRUE(tunnel->cancelledCodes().empty());
}

class BlockingAlerts : public AlertListener {
public:
    void onAlert(const Ezo& error) override {
        std::unique_lock<std::mutex> guard(mutex);
        shown.push_back(error.getCode());
        changed.notify_all();
        changed.wait(guard, [&] { return released; });
    }
    void release() {
        std::lock_guard<std::mutex> guard(mutex);
        released = true;
        changed.notify_all();
    }
    std::vector<uint32_t> waitShown(size_t count) {
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return shown.size() >= count; });
        return shown;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint32_t> shown;
    bool released = false;
};

// Releases the alerts when the test ends, also early by a failed assertion: the fixture waits for
// the dispatcher, which must not stay in them.
class ReleasedAtEnd {
public:
    explicit ReleasedAtEnd(BlockingAlerts& alerts) : alerts(alerts) {}
    ~ReleasedAtEnd() { alerts.release(); }
    ReleasedAtEnd(const ReleasedAtEnd&) = delete;
    ReleasedAtEnd& operator=(const ReleasedAtEnd&) = delete;

private:
    BlockingAlerts& alerts;
};

TEST_F(AuthMessages, PostedLoginCancelledThroughTheDispatcher) {
    usercomm::UserCommunication::start(); // false when an earlier test started it
    listener.login = [](uint8_t*, int, int, const std::string&) { return 0; };
    tunnel->postAuthMessage(QRTP_RECORD_AUTH_REQUEST, engine, channel, reinterpret_cast<const uint8_t*>("f"),
                            2);
    EXPECT_TRUE(waitAtAp(channel->id, QRTP_RECORD_AUTH_CHALLENGE, Bytes{}));
    EXPECT_EQ(tunnel->waitCancelled(1), std::vector<uint32_t>{666});
    // Once a later job ran, the message and its references are gone.
    static BlockingAlerts alerts;
    alerts.release();
    tunnel->setAlertListener(&alerts);
    tunnel->postAlert(Ezo(1000000));
    ASSERT_EQ(alerts.waitShown(1).size(), 1u);
}

TEST_F(AuthMessages, CancelledOrFailedPromptsAreAnsweredEmpty) {
    struct Case {
        const char* name;
        uint8_t type;
        std::function<int()> answer;
        const char* mechanism;
        uint32_t code;
    };
    const Case cases[] = {
        {"login cancelled", QRTP_RECORD_AUTH_REQUEST, [] { return 0; }, nullptr, 666},
        {"login listener throws", QRTP_RECORD_AUTH_REQUEST, []() -> int { throw Ezo(1032001); }, nullptr,
         666},
        {"login answer too long", QRTP_RECORD_AUTH_REQUEST, [] { return 1 << 20; }, nullptr, 666},
        {"challenge cancelled", QRTP_RECORD_AUTH_CHALLENGE, [] { return 0; }, nullptr, 666},
        {"challenge listener throws", QRTP_RECORD_AUTH_CHALLENGE, []() -> int { throw Ezo(5); }, nullptr,
         666},
        {"endpoint check not passed", QRTP_RECORD_AUTH_CHALLENGE, [] { return 0; }, "probex", 5042000},
        {"endpoint check named in any case", QRTP_RECORD_AUTH_CHALLENGE, [] { return 0; }, "ProbeX", 5042000},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        listener.login = [&](uint8_t*, int, int, const std::string&) { return test.answer(); };
        listener.challenge = [&](uint8_t*, int, int, std::string& mechanism) {
            if (test.mechanism != nullptr)
                mechanism = test.mechanism;
            return test.answer();
        };
        handle(test.type, {'x', 0});
        // The answer's send waits for the gate: it went out, so the gate is open again.
        ASSERT_NO_FATAL_FAILURE(flush(static_cast<uint8_t>(&test - cases)));
        const std::vector<Bytes> answers = payloadsAtAp(QRTP_RECORD_AUTH_CHALLENGE);
        ASSERT_EQ(answers.size(), static_cast<size_t>(&test - cases) + 1);
        EXPECT_TRUE(answers.back().empty());
        ASSERT_FALSE(tunnel->cancelledCodes().empty());
        EXPECT_EQ(tunnel->cancelledCodes().back(), test.code);
    }
    EXPECT_EQ(tunnel->cancelledCodes().size(), std::size(cases));
}

TEST_F(AuthMessages, ChallengeBufferHoldsAtLeast16000Bytes) {
    int seenCapacity = 0;
    int seenLength = 0;
    listener.challenge = [&](uint8_t* buffer, int length, int capacity, std::string&) {
        seenCapacity = capacity;
        seenLength = length;
        std::memset(buffer, 'r', 15000);
        return 15000;
    };
    handle(QRTP_RECORD_AUTH_CHALLENGE, Bytes(100, 'c'));
    EXPECT_EQ(seenLength, 100);
    EXPECT_GE(seenCapacity, 16000);
    const auto answer = waitAtAp(channel->id, QRTP_RECORD_AUTH_CHALLENGE);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->record.payload, Bytes(15000, 'r'));
}

TEST_F(AuthMessages, AnAnswerLongerThanOneRecordIsSentAsCancelledAndTheConnectionStays) {
    int seenCapacity = 0;
    listener.challenge = [&](uint8_t* buffer, int, int capacity, std::string&) {
        seenCapacity = capacity;
        std::memset(buffer, 'r', 20000);
        return 20000;
    };
    handle(QRTP_RECORD_AUTH_CHALLENGE, Bytes(20000, 'c')); // the buffer grows past one record
    ASSERT_GE(seenCapacity, 20000);
    ASSERT_NO_FATAL_FAILURE(flush(1));
    const std::vector<Bytes> answers = payloadsAtAp(QRTP_RECORD_AUTH_CHALLENGE);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].empty());
    EXPECT_EQ(tunnel->cancelledCodes(), std::vector<uint32_t>{666});
    EXPECT_FALSE(engine->isBad(false));
}

TEST_F(AuthMessages, SingleSignOnFieldsAreMadeWhereTheyStay) {
    // Three short values: a list that grew would have moved them and left copies behind.
    const Bytes request{'T', 0, 0, 'a', 0, '1', 0, 0, 'b', 0, '2', 0, 0, 'c', 0, '3', 0};
    size_t seenSize = 0, seenCapacity = 0;
    listener.sso = [&](const char*, std::vector<SSOField>& fields) {
        seenSize = fields.size();
        seenCapacity = fields.capacity();
        return false;
    };
    handle(QRTP_RECORD_SSO_REQUEST, request);
    EXPECT_EQ(seenSize, 3u);
    EXPECT_EQ(seenCapacity, 3u);
}

TEST_F(AuthMessages, ALoginQueuedWhenTheConnectionDropsIsAnsweredOnNothing) {
    usercomm::UserCommunication::start(); // false when an earlier test started it
    static BlockingAlerts busy;           // the dispatcher returns from it after the test body
    const ReleasedAtEnd released(busy);
    tunnel->setAlertListener(&busy);
    tunnel->postAlert(Ezo(1000001));
    ASSERT_EQ(busy.waitShown(1).size(), 1u); // the dispatcher is busy with another prompt
    listener.login = [](uint8_t* buffer, int, int, const std::string&) {
        buffer[0] = 'a';
        return 1;
    };
    // The tunnel's receiver posts the login as the tunnels do, on the engine thread.
    receiver.onRecord = [&](QRTPChannel* on, const uint8_t* payload, int length, uint8_t type) {
        if (type == QRTP_RECORD_AUTH_REQUEST)
            tunnel->postAuthMessage(type, on->engine, on, payload, length);
    };
    ASSERT_TRUE(connection->sendRecord(channel->id, QRTP_RECORD_AUTH_REQUEST, {1, 0, 'f', 0}));
    ASSERT_EQ(receiver.waitFor(1).size(), 1u);
    connection->close();
    ASSERT_TRUE(receiver.waitForDisconnect());
    busy.release();
    // The queued login still holds its channel: answered, the send fails without touching freed memory.
    EXPECT_EQ(tunnel->waitCancelled(1), std::vector<uint32_t>{5030027});
}

TEST_F(AuthMessages, SingleSignOnAnsweredInRequestOrderOrEmpty) {
    const Bytes request{'T', 0, 0, 'u', 's', 'e', 'r', 0, 'a', 0, 2, 'd', 'o', 'm', 0, 'D', 0};
    std::vector<SSOField> seen;
    listener.sso = [&](const char* title, std::vector<SSOField>& fields) {
        EXPECT_STREQ(title, "T");
        seen = fields;
        fields[0].value = "bob";
        return true;
    };
    handle(QRTP_RECORD_SSO_REQUEST, request);
    auto answer = waitAtAp(channel->id, QRTP_RECORD_SSO_RESPONSE);
    ASSERT_TRUE(answer);
    const std::string expected("user\0bob\0dom\0D\0", 15);
    EXPECT_EQ(answer->record.payload, Bytes(expected.begin(), expected.end()));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].readOnly);
    EXPECT_TRUE(seen[1].readOnly);

    // Declined, failing and malformed requests: empty answers.
    const std::function<bool(const char*, std::vector<SSOField>&)> others[] = {
        [](const char*, std::vector<SSOField>&) { return false; },
        [](const char*, std::vector<SSOField>&) -> bool { throw Ezo(1); },
    };
    for (const auto& sso : others) {
        listener.sso = sso;
        handle(QRTP_RECORD_SSO_REQUEST, request);
    }
    handle(QRTP_RECORD_SSO_REQUEST, {'T', 0, 0, 'u', 's', 'e', 'r'});
    ASSERT_NO_FATAL_FAILURE(flush(1));
    const std::vector<Bytes> answers = payloadsAtAp(QRTP_RECORD_SSO_RESPONSE);
    ASSERT_EQ(answers.size(), 4u);
    for (size_t i = 1; i < 4; ++i)
        EXPECT_TRUE(answers[i].empty()) << i;
}

TEST_F(AuthMessages, NoDataReachesTheAccessPointDuringAPrompt) {
    std::thread sender;
    std::atomic<bool> sending{false};
    listener.login = [&](uint8_t* buffer, int, int, const std::string&) -> int {
        sender = std::thread([&] {
            const Bytes data{'d'};
            sending = true;
            engine->sendQRTPRecord(channel, data.data(), 1, QRTP_RECORD_DATA);
        });
        while (!sending)
            std::this_thread::yield();
        // A direct write passes the gate; everything sent before it is in the log once it is.
        EXPECT_FALSE(engine->isBad(true));
        EXPECT_TRUE(waitAtAp(0, QRTP_RECORD_PING));
        EXPECT_EQ(countAtAp(channel->id, QRTP_RECORD_DATA), 0u);
        buffer[0] = 'a';
        throw Ezo(1032001); // and the gate opens all the same
    };
    handle(QRTP_RECORD_AUTH_REQUEST, {'f', 0});
    sender.join();
    EXPECT_TRUE(waitAtAp(channel->id, QRTP_RECORD_DATA, Bytes{'d'}));
    EXPECT_TRUE(waitAtAp(channel->id, QRTP_RECORD_AUTH_CHALLENGE, Bytes{}));
}

TEST_F(AuthMessages, RecordFortyFiveIsDroppedWithoutAnswer) {
    handle(QRTP_RECORD_AUTH_45, {1, 2});
    ASSERT_NO_FATAL_FAILURE(flush(1));
    const auto records = ap->received().records();
    ASSERT_EQ(records.size(), 1u); // the marker only
    EXPECT_EQ(records[0].record.type, QRTP_RECORD_DATA);
}

TEST_F(AuthMessages, EqualAlertsWhileOneIsShownShowOnce) {
    static BlockingAlerts alerts; // the dispatcher returns from it after the test body
    const ReleasedAtEnd released(alerts);
    tunnel->setAlertListener(&alerts);
    usercomm::UserCommunication::start(); // false when an earlier test started it
    tunnel->postAlert(Ezo(5030008));
    ASSERT_EQ(alerts.waitShown(1).size(), 1u);
    tunnel->postAlert(Ezo(5030008));
    tunnel->postAlert(Ezo(5030027));
    alerts.release();
    EXPECT_EQ(alerts.waitShown(2), (std::vector<uint32_t>{5030008, 5030027}));
    tunnel->postAlert(Ezo(5030008)); // no longer queued: shown again
    EXPECT_EQ(alerts.waitShown(3), (std::vector<uint32_t>{5030008, 5030027, 5030008}));
}

} // namespace
