// test-label: net
// The session service of the test Access Point, driven by a raw TLS client.
#include "testap/record/ApRecords.h"
#include "testap/services/ApSessionService.h"
#include "testap/support/ApNetFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace testap;
using Bytes = std::vector<uint8_t>;

namespace {

// Asked after the session service: sees only what it left (but the round trips' pings).
class LeftOvers : public ApService {
public:
    explicit LeftOvers(std::shared_ptr<std::vector<ApRecord>> seen) : seen(std::move(seen)) {}
    bool handle(ApConnection&, const ApRecord& record) override {
        if (record.channel == 0 && record.type == record::kPing)
            return false; // the Access Point's own pong ends each round trip
        std::lock_guard lock(mutex());
        seen->push_back(record);
        return true;
    }
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }

private:
    std::shared_ptr<std::vector<ApRecord>> seen;
};

class ApSessionServiceNet : public ApNetFixture {
protected:
    void SetUp() override {
        TestAccessPoint::Config config;
        config.services.push_back(ApSessionService::factory(session));
        config.services.push_back([seen = leftOvers] { return std::make_unique<LeftOvers>(seen); });
        startAp(config);
        connectAndUpgrade(client);
        connection = ap->waitForConnection(0, kWaitMs);
        ASSERT_TRUE(connection);
    }

    // A ping on channel 0 and its pong: everything the client sent before has been handled.
    void roundTrip() {
        client.write(Bytes{0x09, 0x00, 0x00});
        ASSERT_EQ(client.readRecord(), (ApRecord{0, 7, {9}}));
    }

    std::vector<ApRecord> leftOverRecords() {
        std::lock_guard lock(LeftOvers::mutex());
        return *leftOvers;
    }

    std::shared_ptr<ApSessionService::Log> session = std::make_shared<ApSessionService::Log>();
    std::shared_ptr<std::vector<ApRecord>> leftOvers = std::make_shared<std::vector<ApRecord>>();
    RawTlsClient client;
    Reference<ApConnection> connection;
};

TEST_F(ApSessionServiceNet, RecordsKeepAlivesLogoffsAndSsoAnswersWithoutAnswering) {
    client.write(frame(3, 21, {}));
    client.write(frame(0, 44, {}));
    client.write(frame(0, 11, {'u', 0, 'a', 0, 'p', 0, 's', 0}));
    client.write(frame(3, 11, {}));       // declined
    client.write(frame(3, 11, {'u', 0})); // a name without its value
    client.write(frame(5, 21, {}));
    roundTrip(); // the pong is the first thing the client reads: nothing was answered

    ASSERT_TRUE(session->waitForKeepAlives(2, 0));
    const auto keepAlives = session->keepAlives();
    ASSERT_EQ(keepAlives.size(), 2u);
    EXPECT_EQ(keepAlives[0].channel, 3);
    EXPECT_EQ(keepAlives[1].channel, 5);
    EXPECT_EQ(keepAlives[0].connection, connection->id());
    EXPECT_EQ(session->logoffs(), 1u);
    const auto answers = session->ssoAnswers();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].channel, 0);
    EXPECT_EQ(answers[0].pairs, (NameValues{{"u", "a"}, {"p", "s"}}));
    EXPECT_EQ(answers[1].channel, 3);
    EXPECT_TRUE(answers[1].pairs.empty());
    EXPECT_EQ(answers[2].pairs, (NameValues{{"u", ""}}));
    EXPECT_TRUE(leftOverRecords().empty());
}

TEST_F(ApSessionServiceNet, KeepsTheLatestEntriesAndCountsThemAll) {
    const size_t count = ApSessionService::Log::kMaxEntries + 1;
    for (size_t i = 1; i <= count; ++i) {
        client.write(frame(static_cast<uint16_t>(i), 21, {}));
        client.write(frame(static_cast<uint16_t>(i), 11, {'p', 0, 's', 0}));
    }
    roundTrip();
    EXPECT_TRUE(session->waitForKeepAlives(count, 0));
    EXPECT_TRUE(session->waitForSsoAnswers(count, 0));
    const auto keepAlives = session->keepAlives();
    const auto answers = session->ssoAnswers();
    ASSERT_EQ(keepAlives.size(), ApSessionService::Log::kMaxEntries);
    ASSERT_EQ(answers.size(), ApSessionService::Log::kMaxEntries);
    EXPECT_EQ(keepAlives.front().channel, 2); // the oldest made room
    EXPECT_EQ(keepAlives.back().channel, count);
    EXPECT_EQ(answers.front().channel, 2);
    EXPECT_EQ(answers.back().channel, count);
}

TEST_F(ApSessionServiceNet, LeavesOtherRecordsToTheNextService) {
    const std::vector<ApRecord> others = {
        {0, 21, {}},  // keep-alive only on a channel of its own
        {3, 44, {}},  // logoff only on channel 0
        {3, 2, {1}},  // data
        {0, 17, {1}}, // a connect request
    };
    for (const ApRecord& record : others)
        client.write(frame(record.channel, record.type, record.payload));
    roundTrip();
    EXPECT_EQ(leftOverRecords(), others);
    EXPECT_TRUE(session->keepAlives().empty());
    EXPECT_EQ(session->logoffs(), 0u);
}

TEST_F(ApSessionServiceNet, SendsAnSsoRequestOnAChannel) {
    client.write(frame(3, 21, {}));
    roundTrip();
    const std::vector<SsoField> fields = {{0, "username", ""}, {SsoField::kReadOnly, "domain", "corp"}};
    ASSERT_TRUE(ApSessionService::requestSso(*connection, 3, "Sign on", fields));
    EXPECT_EQ(client.readRecord(), (ApRecord{3, 10, ssoRequestPayload("Sign on", fields)}));
    // Too long for one record: nothing goes.
    EXPECT_FALSE(ApSessionService::requestSso(*connection, 3, std::string(kMaxChannelPayload, 't'), {}));
    roundTrip();
}

} // namespace
