// test-label: net
#include "testap/support/ApNetFixture.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

using testap::ApConnection;
using testap::ApRecord;
using testap::TestAccessPoint;
using testap::TestPki;
using testap::UpgradeAnswer;
using Bytes = std::vector<uint8_t>;

namespace {

using TestAccessPointNet = ApNetFixture;

TEST_F(TestAccessPointNet, AnswersTheUpgradeAndAPingOnChannel0) {
    startAp();
    RawTlsClient client;
    connectAndUpgrade(client);

    // The Access Point runs alongside the test, so what it received is awaited for up to kWaitMs
    // instead of being read at once.
    const auto request = ap->received().waitForRequest(0, kWaitMs);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->raw, kUpgrade);
    EXPECT_EQ(request->value("User-Agent"), "Ambrel/4.5 (WinNT/2000/XP)");
    EXPECT_EQ(request->cookie("ZOSID"), "s1");

    // On channel 0 a record starts with its type and a two-byte big-endian length. So 09 00 00 is
    // type 9 without payload, and the answer 07 00 01 09 is type 7 with the single payload byte 9.
    client.write(Bytes{0x09, 0x00, 0x00});
    EXPECT_EQ(client.readExactly(4), (Bytes{0x07, 0x00, 0x01, 0x09}));
    const auto ping = ap->received().waitForRecord(0, 9, kWaitMs);
    ASSERT_TRUE(ping);
    EXPECT_TRUE(ping->record.payload.empty());
    // Connection numbers in received records start at 1, while waitForConnection takes an index
    // that starts at 0.
    EXPECT_EQ(ping->connection, 1u);
}

TEST_F(TestAccessPointNet, HookScriptsTheAnswerOnTheRecordsChannel) {
    startAp();
    // The hook is tied to record type 22 and is handed the channel the record came on; replying
    // there gives the channel 5 expected below.
    ap->script().setHook(22, [](ApConnection& connection, uint16_t channel, const Bytes& payload) {
        Bytes reply{'c', 'f', 'g', ':'};
        reply.insert(reply.end(), payload.begin(), payload.end());
        connection.sendRecord(channel, 23, reply);
    });
    RawTlsClient client;
    connectAndUpgrade(client);
    client.write(frame(5, 22, {'v', 0, 'A', 0, 1}));
    // Off channel 0 a record travels in an envelope of type 5. Its length 0x0E is 14: two bytes of
    // channel, one of type (0x17 is 23), two of inner length and nine of payload. The three-byte
    // envelope header brings that to 17.
    EXPECT_EQ(client.readExactly(17),
              (Bytes{0x05, 0x00, 0x0E, 0x00, 0x05, 0x17, 0x00, 0x09, 'c', 'f', 'g', ':', 'v', 0, 'A', 0, 1}));
}

TEST_F(TestAccessPointNet, AHookForPingReplacesThePong) {
    startAp();
    ap->script().setHook(9, [](ApConnection& connection, uint16_t, const Bytes&) {
        connection.sendBytes({0x07, 0x00, 0x02, 0x09}); // announces a byte it never sends
    });
    RawTlsClient client;
    connectAndUpgrade(client);
    client.write(Bytes{0x09, 0x00, 0x00});
    // The third byte tells the answers apart: the built-in one has length 1, the hook's has 2. Raw
    // bytes are read because the second payload byte never comes to complete a record.
    EXPECT_EQ(client.readExactly(4), (Bytes{0x07, 0x00, 0x02, 0x09}));
}

TEST_F(TestAccessPointNet, SendsEmptyRecordsWhenSwitchedOn) {
    startAp();
    ap->script().setSendEmptyRecords(true, 0x8002);
    RawTlsClient client;
    connectAndUpgrade(client);
    // Type 43 stays on channel 0 whatever channel was set; the other seven use 0x8002. The order
    // is part of the check.
    const std::vector<ApRecord> expected{{0x8002, 9, {}},  {0, 43, {}},      {0x8002, 23, {}},
                                         {0x8002, 24, {}}, {0x8002, 26, {}}, {0x8002, 81, {}},
                                         {0x8002, 82, {}}, {0x8002, 45, {}}};
    for (const ApRecord& record : expected)
        EXPECT_EQ(client.readRecord(), record);

    // The same set on demand, on another channel.
    Reference<ApConnection> connection = ap->waitForConnection(0, kWaitMs);
    ASSERT_TRUE(connection);
    connection->sendEmptyRecords(3);
    // An empty record on channel 3 has envelope length 5 (2 + 1 + 2), so it takes 8 bytes. Type 43
    // (0x2B) again goes out on channel 0, in 3 bytes.
    EXPECT_EQ(client.readExactly(8), (Bytes{0x05, 0x00, 0x05, 0x00, 0x03, 0x09, 0x00, 0x00}));
    EXPECT_EQ(client.readExactly(3), (Bytes{0x2B, 0x00, 0x00}));
}

TEST_F(TestAccessPointNet, AnswersWithCookieBodyAndRecordsInOneWrite) {
    startAp();
    ap->script().setUpgradeHandler([](const testap::UpgradeRequest& request) {
        UpgradeAnswer answer;
        // Dropping the default Upgrade and Connection headers leaves just the cookie and the
        // computed Content-Length in the head.
        answer.headers.clear();
        answer.setCookie("ZOSID", request.cookie("ZOSID") + "-renewed");
        answer.body = "ok";
        answer.recordsAfterHead = {{0, 43, {'Z', 'O', 'A', 'K', 0, 'x', 0}}};
        return answer;
    });
    RawTlsClient client;
    ASSERT_TRUE(client.connect(ap->port(), pki->caFile()));
    client.write(kUpgrade);
    EXPECT_EQ(client.readHead(), "HTTP/1.1 101 Switching Protocols\r\n"
                                 "Set-Cookie: ZOSID=s1-renewed; path=/\r\n"
                                 "Content-Length: 2\r\n\r\n");
    // The body must be taken off the stream before readRecord, as nothing separates it from the
    // record: 'o' would be read as a record type.
    EXPECT_EQ(client.readExactly(2), (Bytes{'o', 'k'}));
    EXPECT_EQ(client.readRecord(), (ApRecord{0, 43, {'Z', 'O', 'A', 'K', 0, 'x', 0}}));
}

TEST_F(TestAccessPointNet, OutputQueuedBeforeTheAnswerFollowsIt) {
    startAp();
    // A zero timeout is enough: the test sends the request only after it has found this connection
    // itself.
    ap->script().setUpgradeHandler([this](const testap::UpgradeRequest&) {
        // Runs before the answer is written: this record must still come after it.
        ap->waitForConnection(0, 0)->sendRecord(0, 43, {2});
        return UpgradeAnswer();
    });
    RawTlsClient client;
    ASSERT_TRUE(client.connect(ap->port(), pki->caFile()));
    // Queued while the Access Point waits for the request.
    Reference<ApConnection> connection = ap->waitForConnection(0, kWaitMs);
    ASSERT_TRUE(connection);
    // Record 1 is queued before the request exists and record 2 from inside the handler, so the
    // client must see the head, then 1, then 2.
    connection->sendRecord(0, 43, {1});
    client.write(kUpgrade);
    EXPECT_EQ(client.readHead().rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
    EXPECT_EQ(client.readRecord(), (ApRecord{0, 43, {1}}));
    EXPECT_EQ(client.readRecord(), (ApRecord{0, 43, {2}}));
}

TEST_F(TestAccessPointNet, RefusesABadUpgradeAndCloses) {
    startAp();
    RawTlsClient client;
    ASSERT_TRUE(client.connect(ap->port(), pki->caFile()));
    client.write("GET /zo/tunnel HTTP/1.0\r\nHost: localhost\r\nConnection: Upgrade\r\n\r\n");
    EXPECT_EQ(client.readHead(), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(client.readEnd(), RawTlsClient::Read::CloseNotify);
    Reference<ApConnection> connection = ap->waitForConnection(0, kWaitMs);
    // The client can see the close before the Access Point has finished with the connection, so
    // the end is awaited before its reason is read.
    ASSERT_TRUE(connection && connection->waitEnded(kWaitMs));
    EXPECT_EQ(connection->endReason(), "upgrade request refused: no Upgrade header");
    // A refused request is not kept on the connection, so request() tests false.
    EXPECT_FALSE(connection->request());
}

TEST_F(TestAccessPointNet, EndsAfterAScriptedRefusal) {
    startAp();
    UpgradeAnswer forbidden;
    forbidden.statusLine = "HTTP/1.1 403 Forbidden";
    // With no headers and an empty body, the head is the status line and a blank line. The request
    // itself is valid; the status other than 101 is what ends the connection.
    forbidden.headers.clear();
    ap->script().setUpgradeAnswer(forbidden);
    RawTlsClient client;
    ASSERT_TRUE(client.connect(ap->port(), pki->caFile()));
    client.write(kUpgrade);
    EXPECT_EQ(client.readHead(), "HTTP/1.1 403 Forbidden\r\n\r\n");
    EXPECT_EQ(client.readEnd(), RawTlsClient::Read::CloseNotify);
}

TEST_F(TestAccessPointNet, ClosesOnMalformedFraming) {
    // In the first case the envelope's 7 bytes are all there, but channel, type and inner length
    // (5) plus 1 payload byte make 6. In the second, 0x3FFB is 16379, one above the limit, and the
    // header alone is enough to refuse it.
    const std::pair<const char*, Bytes> cases[] = {
        {"malformed record: envelope length 7 is not inner length 1 + 5",
         {0x05, 0x00, 0x07, 0x00, 0x03, 0x09, 0x00, 0x01, 0x00, 0x00}},
        {"malformed record: record length 16379 above 16378", {0x02, 0x3F, 0xFB}},
    };
    startAp();
    // Earlier connections stay in the Access Point's list, so each round looks for its own at the
    // next index.
    size_t index = 0;
    for (const auto& [reason, bytes] : cases) {
        SCOPED_TRACE(reason);
        RawTlsClient client;
        connectAndUpgrade(client);
        client.write(bytes);
        EXPECT_EQ(client.readEnd(), RawTlsClient::Read::CloseNotify);
        Reference<ApConnection> connection = ap->waitForConnection(index++, kWaitMs);
        ASSERT_TRUE(connection && connection->waitEnded(kWaitMs));
        EXPECT_EQ(connection->endReason(), reason);
    }
    EXPECT_TRUE(ap->received().records().empty());
}

TEST_F(TestAccessPointNet, SplitsLongDataAndRefusesOtherLongRecords) {
    startAp();
    RawTlsClient client;
    connectAndUpgrade(client);
    Reference<ApConnection> connection = ap->waitForConnection(0, kWaitMs);
    ASSERT_TRUE(connection);
    Bytes data(40000);
    // The pattern repeats every 256 bytes and the pieces are not multiples of that, so swapped
    // pieces would show in the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 13);
    // The refused record must send nothing: the first record read below is already of type 2.
    EXPECT_FALSE(connection->sendRecord(7, 23, data));
    EXPECT_TRUE(connection->sendRecord(7, 2, data));
    Bytes joined;
    // The limit of 16378 less 5 bytes for channel, type and inner length leaves 16373 per piece;
    // 16373 + 16373 + 7254 is 40000.
    for (size_t expected : {16373u, 16373u, 7254u}) {
        const ApRecord record = client.readRecord();
        EXPECT_EQ(record.channel, 7);
        EXPECT_EQ(record.type, 2);
        EXPECT_EQ(record.payload.size(), expected);
        joined.insert(joined.end(), record.payload.begin(), record.payload.end());
    }
    EXPECT_EQ(joined, data);
}

TEST_F(TestAccessPointNet, KeyUpdateThenRecordThenCloseNotify) {
    startAp();
    RawTlsClient client;
    connectAndUpgrade(client);
    Reference<ApConnection> connection = ap->waitForConnection(0, kWaitMs);
    ASSERT_TRUE(connection);
    // A TLS key update carries no application data, so the next bytes the client reads are the
    // record. close() must let that queued record out before the close_notify.
    connection->sendKeyUpdate();
    connection->sendRecord(0, 7, {9});
    connection->close();
    EXPECT_EQ(client.readExactly(4), (Bytes{0x07, 0x00, 0x01, 0x09}));
    EXPECT_EQ(client.readEnd(), RawTlsClient::Read::CloseNotify);
    ASSERT_TRUE(connection->waitEnded(kWaitMs));
    EXPECT_EQ(connection->endReason(), "closed by the test");
}

TEST_F(TestAccessPointNet, AbortEndsWithoutCloseNotify) {
    startAp();
    RawTlsClient client;
    connectAndUpgrade(client);
    Reference<ApConnection> connection = ap->waitForConnection(0, kWaitMs);
    ASSERT_TRUE(connection);
    // Unlike close(), this drops the connection without the TLS close_notify, which the client
    // reports as EndOfStream.
    connection->abort();
    EXPECT_EQ(client.readEnd(), RawTlsClient::Read::EndOfStream);
    ASSERT_TRUE(connection->waitEnded(kWaitMs));
    EXPECT_EQ(connection->endReason(), "aborted");
}

TEST_F(TestAccessPointNet, AsksForAClientCertificateListingItsAuthorities) {
    TestAccessPoint::Config config;
    config.clientCaFile = pki->caFile();
    startAp(config);
    // Both users get through the handshake and the upgrade; the flag is what peerVerified() must
    // report.
    const std::pair<bool, TestPki::Issued> users[] = {
        {true, pki->issueClient("user", "Test User", "", "")},
        {false, pki->issueClient("stranger", "Test Stranger", "", "", {"clientAuth"}, true)},
    };
    size_t index = 0;
    for (const auto& [trusted, user] : users) {
        SCOPED_TRACE(user.certificateFile);
        RawTlsClient client;
        ASSERT_TRUE(client.connect(ap->port(), pki->caFile(), user.certificateFile, user.keyFile));
        // On the client side this list holds the authority names the server sent with its
        // certificate request. OpenSSL keeps ownership, so it is not freed here. For a null list
        // the count is -1, which stops the test before the name is read.
        STACK_OF(X509_NAME)* names = SSL_get_client_CA_list(client.native());
        ASSERT_EQ(sk_X509_NAME_num(names), 1);
        char name[256];
        X509_NAME_get_text_by_NID(sk_X509_NAME_value(names, 0), NID_commonName, name, sizeof name);
        EXPECT_STREQ(name, "Ambrel Test CA");
        client.write(kUpgrade);
        ASSERT_EQ(client.readHead().rfind("HTTP/1.1 101 ", 0), 0u);
        Reference<ApConnection> connection = ap->waitForConnection(index++, kWaitMs);
        ASSERT_TRUE(connection);
        EXPECT_NE(connection->peerSubject().find(trusted ? "CN=Test User" : "CN=Test Stranger"),
                  std::string::npos)
            << connection->peerSubject();
        EXPECT_EQ(connection->peerVerified(), trusted);
    }
}

TEST_F(TestAccessPointNet, StopEndsConnectionsInEveryState) {
    startAp();
    RawTlsClient upgraded;
    connectAndUpgrade(upgraded);
    RawTlsClient silent; // TCP only: the Access Point waits in its TLS handshake
    ASSERT_TRUE(silent.connectTcp(ap->port()));
    // Without this wait, stop() could run before the Access Point has accepted the silent client,
    // and that state would go untested.
    ASSERT_TRUE(ap->waitForConnection(1, kWaitMs));
    ap->stop();
    for (const Reference<ApConnection>& connection : ap->connections()) {
        // The zero timeout demands that stop() has already ended the connection by the time it
        // returns.
        EXPECT_TRUE(connection->waitEnded(0));
        EXPECT_EQ(connection->endReason(), "aborted");
    }
    EXPECT_EQ(upgraded.readEnd(), RawTlsClient::Read::EndOfStream);
}

} // namespace
