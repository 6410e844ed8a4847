// test-label: net
#include "testap/record/ApRecords.h"
#include "testap/support/ApNetFixture.h"
#include "testap/upgrade/ApSessionCookie.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testap;
using Bytes = std::vector<uint8_t>;

namespace {

// Gives each test a running Access Point, a raw TLS client that has already upgraded, and the
// Access Point's side of that connection. Tests can therefore compare exact bytes on the wire and
// look at the state kept for each channel.
class ApExchangesNet : public ApNetFixture {
protected:
    void SetUp() override {
        startAp();
        connectAndUpgrade(client);
        // Index 0 is the connection the client has just made; the wait covers the time until the
        // Access Point has registered it.
        connection = ap->waitForConnection(0, kWaitMs);
        ASSERT_TRUE(connection);
    }

    // A ping on channel 0 and its pong: everything the client sent before has been handled.
    void roundTrip() {
        // Type 9 with length 0, sent without a channel envelope and so on channel 0. The pong has
        // type 7 and carries the type it answers, 9.
        client.write(Bytes{0x09, 0x00, 0x00});
        ASSERT_EQ(client.readRecord(), (ApRecord{0, 7, {9}}));
    }

    RawTlsClient client;
    Reference<ApConnection> connection;
};

TEST_F(ApExchangesNet, OffersItsOwnChannelsAndTakesTheClientsConnect) {
    ChannelOffer tcp;
    tcp.clientPort = 8080;
    tcp.internalPort = 80;
    tcp.clientAddress = 0x7F000001;
    tcp.internalAddress = 0x0A000002;
    tcp.resourceId = "web";
    tcp.displayName = "Web";
    ChannelOffer udp = tcp;
    udp.protocol = ChannelOffer::kUdp;
    // The Access Point numbers its own channels upwards from 0x8000, apart from the low numbers
    // the client uses in these tests.
    EXPECT_EQ(connection->openChannel(tcp), 0x8000);
    EXPECT_EQ(connection->openChannel(udp), 0x8001);
    // u8 proto, u16 client port, u16 internal port, u8 4, u32 client, u32 internal, id, name
    EXPECT_EQ(client.readExactly(30), (Bytes{0x05, 0x00, 0x1B, 0x80, 0x00, 0x28, 0x00, 0x16, // envelope
                                             1,    0x1F, 0x90, 0x00, 0x50, 4,    127,  0,    0,   1,   10,
                                             0,    0,    2,    'w',  'e',  'b',  0,    'W',  'e', 'b', 0}));
    EXPECT_EQ(client.readRecord(), (ApRecord{0x8001, 40, openChannelPayload(udp)}));

    // The client's connect on the offered channel: type 0x2A = 42 with a payload of two zero
    // bytes.
    client.write(Bytes{0x05, 0x00, 0x07, 0x80, 0x00, 0x2A, 0x00, 0x02, 0x00, 0x00});
    const auto connect = ap->received().waitForRecord(0x8000, 42, kWaitMs);
    ASSERT_TRUE(connect);
    EXPECT_EQ(connect->record.payload, (Bytes{0, 0}));
    const auto channel = connection->channels().find(0x8000);
    ASSERT_TRUE(channel);
    EXPECT_TRUE(channel->openedByAp);
    EXPECT_FALSE(channel->closedByAp || channel->closedByClient);
}

TEST_F(ApExchangesNet, PingsAClientChannelAndCountsItsAck) {
    client.write(frame(3, 21, {}));
    // Waiting for this record makes sure the Access Point knows channel 3 before it is asked to
    // ping it.
    ASSERT_TRUE(ap->received().waitForRecord(3, 21, kWaitMs));
    connection->pingChannel(3);
    EXPECT_EQ(client.readExactly(9), (Bytes{0x05, 0x00, 0x06, 0x00, 0x03, 0x09, 0x00, 0x01, 0x00}));
    // The answer is type 7 with the payload 9, the type of the ping, in an envelope for channel 3.
    client.write(Bytes{0x05, 0x00, 0x06, 0x00, 0x03, 0x07, 0x00, 0x01, 0x09});
    EXPECT_TRUE(connection->channels().waitForPingAnswers(3, 1, kWaitMs));
    const auto channel = connection->channels().find(3);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->firstType, 21);
    EXPECT_EQ(channel->pingsSent, 1u);
}

TEST_F(ApExchangesNet, IgnoresAClosedChannelButTheClientsCloses) {
    client.write(frame(4, 17, {1}));
    ASSERT_TRUE(ap->received().waitForRecord(4, 17, kWaitMs));
    connection->closeChannel(4);
    // Reading the close first ensures that the records sent next come after it, when the channel
    // is already closed on the Access Point's side.
    EXPECT_EQ(client.readRecord(), (ApRecord{4, 41, {0}}));
    client.write(frame(4, 2, {'x'}));
    client.write(Bytes{0x05, 0x00, 0x06, 0x00, 0x04, 0x29, 0x00, 0x01, 0x00});
    client.write(frame(77, 41, {0})); // a channel never used
    // The list may be read only after this, because the records above are handled on the Access
    // Point's side in their own time.
    roundTrip();
    std::vector<ApRecord> seen;
    for (const ReceivedRecord& entry : ap->received().records())
        seen.push_back(entry.record);
    // The type 2 record is missing since channel 4 was closed; it shows only in the ignored count
    // below. The client's close, type 41, is still taken, and the last entry is the ping of
    // roundTrip.
    EXPECT_EQ(seen, (std::vector<ApRecord>{{4, 17, {1}}, {4, 41, {0}}, {77, 41, {0}}, {0, 9, {}}}));
    const auto channel = connection->channels().find(4);
    ASSERT_TRUE(channel);
    EXPECT_TRUE(channel->closedByAp && channel->closedByClient);
    EXPECT_EQ(channel->ignored, 1u);
    // A wait of 0 is enough, as roundTrip has already made sure the close was handled.
    EXPECT_TRUE(connection->channels().waitForClientClose(77, 0));
}

TEST_F(ApExchangesNet, SendsCookiesOnChannel0AndAFaultyVariant) {
    connection->sendCookies({{"ZOSID", "t1"}, {"ZOAK", "k"}});
    connection->sendRecord(0, 43, unterminatedCookiesPayload({{"ZOSID", "t1"}}));
    // Channel 0 needs no envelope: type 0x2B = 43, length 0x10 = 16, then each name and value
    // ended by a zero byte, 5 + 1 + 2 + 1 for the first pair and 4 + 1 + 1 + 1 for the second.
    EXPECT_EQ(client.readExactly(19), (Bytes{0x2B, 0x00, 0x10, 'Z', 'O', 'S', 'I', 'D', 0, 't', '1', 0, 'Z',
                                             'O', 'A', 'K', 0, 'k', 0}));
    // The faulty variant lacks the last zero byte, so its length is 5 + 1 + 2 = 8.
    EXPECT_EQ(client.readExactly(11), (Bytes{0x2B, 0x00, 0x08, 'Z', 'O', 'S', 'I', 'D', 0, 't', '1'}));
}

TEST_F(ApExchangesNet, SendsAlertsOnAChannel) {
    connection->sendAlert(3, 1032026, "No such configuration", {{"name", "c"}});
    connection->sendRecord(3, 8, shortAlertPayload());
    const ApRecord alert = client.readRecord();
    EXPECT_EQ(alert.channel, 3);
    EXPECT_EQ(alert.type, 8);
    EXPECT_EQ(alert.payload, alertPayload(1032026, "No such configuration", {{"name", "c"}}));
    // Four bytes stand before the text, which repeats the code in decimal, then gives the message
    // and the fields, and ends in a zero byte.
    const std::string text(alert.payload.begin() + 4, alert.payload.end());
    EXPECT_EQ(text, std::string("1032026 No such configuration name=c\0", 37));
    // Three bytes only, one fewer than the four that precede the text in a full alert.
    EXPECT_EQ(client.readRecord(), (ApRecord{3, 8, {0x00, 0x0F, 0x42}}));
}

TEST_F(ApExchangesNet, ScriptsALoginAndTakesTheAnswersPerChannel) {
    // The hook runs when a type 22 record arrives and replies on the same channel, so the login
    // starts from the client's configuration request.
    ap->script().setHook(22, [](ApConnection& on, uint16_t channel, const Bytes&) {
        on.auth().sendAuthRequest(channel, 0, {{"local.password", "Password"}});
    });
    client.write(frame(5, 22, {'c', 0, 'A', 0, 1}));
    EXPECT_EQ(client.readRecord(), (ApRecord{5, 3, authRequestPayload(0, {{"local.password", "Password"}})}));

    // The length 46 keeps the zero bytes between the strings and the one after the last; each name
    // is followed by its value.
    const std::string login("local.password\0do\0login\0username\0u\0password\0p\0", 46);
    client.write(frame(5, 4, Bytes(login.begin(), login.end())));
    // The login was sent on channel 5, so nothing may turn up for channel 6.
    EXPECT_FALSE(connection->auth().waitForAnswer(6, 0));
    auto answer = connection->auth().waitForAnswer(5, kWaitMs);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, 4);
    EXPECT_FALSE(answer->cancelled);
    EXPECT_TRUE(answer->terminated);
    EXPECT_EQ(answer->strings,
              (std::vector<std::string>{"local.password", "do", "login", "username", "u", "password", "p"}));

    connection->auth().sendAuthChallenge(5, "otp", {{"message", "Code?"}});
    EXPECT_EQ(client.readRecord(), (ApRecord{5, 4, authChallengePayload("otp", {{"message", "Code?"}})}));
    connection->auth().sendSsoRequest(6, "Sign in", {{SsoField::kReadOnly, "username", "u"}});
    EXPECT_EQ(client.readRecord(),
              (ApRecord{6, 10, ssoRequestPayload("Sign in", {{SsoField::kReadOnly, "username", "u"}})}));
    // The answer on channel 6 is sent before the one on channel 5 but taken after it, so answers
    // must be kept by channel and not handed out in order of arrival.
    client.write(frame(6, 11, {'u', 's', 'e', 'r', 'n', 'a', 'm', 'e', 0, 'u', 0}));
    // An empty type 4 record means that the user cancelled; it comes back as an answer without
    // strings.
    client.write(frame(5, 4, {}));
    answer = connection->auth().waitForAnswer(5, kWaitMs);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->cancelled);
    EXPECT_TRUE(answer->strings.empty());
    answer = connection->auth().waitForAnswer(6, kWaitMs);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, 11);
    EXPECT_EQ(answer->strings, (std::vector<std::string>{"username", "u"}));
    EXPECT_FALSE(connection->auth().waitForAnswer(5, 0)); // each answer is taken once
}

TEST_F(ApExchangesNet, KeepsOnlyTheLatestAnswersNobodyTakes) {
    // One answer more than the store keeps, each on its own channel, so exactly the one on channel
    // 1 has to go.
    const auto count = static_cast<uint16_t>(ApAuthScript::kMaxAnswers + 1);
    for (uint16_t channel = 1; channel <= count; ++channel)
        client.write(frame(channel, 11, {'u', 0, 'v', 0}));
    // After this every answer has been handled, so the waits of 0 below show what was kept and not
    // what is still on its way.
    roundTrip();
    EXPECT_FALSE(connection->auth().waitForAnswer(1, 0)); // the oldest made room
    for (uint16_t channel = 2; channel <= count; ++channel)
        EXPECT_TRUE(connection->auth().waitForAnswer(channel, 0)) << channel;
}

TEST_F(ApExchangesNet, IssuesASessionCookieAndChecksItOnTheNextUpgrade) {
    ApSessionCookie session("tok3n");
    session.install(ap->script());
    // The first cookie holds another session value; the second holds the issued one behind a
    // different cookie, so the check has to look through the whole header.
    const std::pair<std::string, bool> upgrades[] = {{"ZOSID=s1", false}, {"ZOAK=k; ZOSID=tok3n", true}};
    size_t index = 0;
    for (const auto& [cookie, carried] : upgrades) {
        SCOPED_TRACE(cookie);
        RawTlsClient next;
        ASSERT_TRUE(next.connect(ap->port(), pki->caFile()));
        std::string request = kUpgrade;
        // The 8 is the length of "ZOSID=s1", which kUpgrade must contain. For the first case the
        // text stays as it was.
        request.replace(request.find("ZOSID=s1"), 8, cookie);
        next.write(request);
        EXPECT_EQ(next.readHead(), "HTTP/1.1 101 Switching Protocols\r\nUpgrade: QRTP/1.1\r\nConnection: "
                                   "Upgrade\r\nSet-Cookie: ZOSID=tok3n; path=/\r\n\r\n");
        // Checks are numbered in the order of the upgrades. The fixture's own client upgraded
        // before the session was installed, so index 0 belongs to the first client of this loop.
        // The cookie is issued in both cases; only the result of the check differs.
        EXPECT_EQ(session.waitForCheck(index++, kWaitMs), std::optional<bool>(carried));
    }
    ap->stop(); // no request may reach the handler once the session is gone
}

} // namespace
