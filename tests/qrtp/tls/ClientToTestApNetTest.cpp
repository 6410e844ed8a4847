// test-label: net
// The client's TLS socket and record stream against the in-process test Access Point: a whole
// upgrade (written by hand as the client's upgrade code will write it) and records both ways.
#include "base/system/RegistryUtilities.h"
#include "fixtures/ap/TrustedTestAp.h"
#include "qrtp/record/QRTPRecordStream.h"
#include "qrtp/tls/QRTPIOSSLImpl.h"
#include "qrtp/tls/SSLSocketNative.h"
#include "testap/TestAccessPoint.h"
#include "testap/TestPki.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using testap::ApConnection;
using testap::TestAccessPoint;
using testap::TestPki;

// Long enough for any loaded machine: the waits end as soon as the event happens.
constexpr int kClientWaitMs = 60000;

struct Received {
    int result = 0;
    uint8_t type = 0;
    uint16_t channel = 0;
    Bytes payload;
};

// The client side: TLS socket, byte interface and record stream, as an engine owns them.
class Client {
public:
    Client() : io(&socket), stream(&io) {}

    void connectAndUpgrade(uint16_t port, std::string& head) {
        ASSERT_EQ(socket.connect("localhost", port), 0);
        const std::string request = upgradeRequest(port);
        ASSERT_GE(socket.send(request.data(), static_cast<int>(request.size())),
                  static_cast<int>(request.size()));
        // Byte by byte, as the client reads the head: records may follow it at once.
        while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
            char byte = 0;
            const int got = socket.recv(&byte, 1);
            if (got == -2)
                continue;
            ASSERT_EQ(got, 1) << head;
            head.push_back(byte);
        }
    }

    static std::string upgradeRequest(uint16_t port) {
        return "GET /zo/tunnel HTTP/1.0\r\n"
               "Host: localhost:" +
               std::to_string(port) +
               "\r\n"
               "User-Agent: Ambrel/4.5 (WinNT/2000/XP)\r\n"
               "Upgrade: QRTP/1.1\r\n"
               "Connection: Upgrade\r\n"
               "\r\n";
    }

    // The next record; records without application data below it are waited out.
    Received read() {
        Received received;
        received.payload.resize(QRTPRecordStream::MAX_PAYLOAD);
        do {
            received.result =
                stream.readQRTPRecord(received.payload.data(), static_cast<int>(received.payload.size()),
                                      received.type, received.channel);
        } while (received.result == QRTPRecordStream::NOTHING_YET);
        received.payload.resize(received.result > 0 ? static_cast<size_t>(received.result) : 0);
        return received;
    }

    int write(const Bytes& payload, uint8_t type, uint16_t channel) {
        return stream.writeQRTPRecord(payload.data(), static_cast<int>(payload.size()), type, channel);
    }

private:
    SSLSocketNative socket{nullptr};
    QRTPIOSSLImpl io;
    QRTPRecordStream stream;
};

class ClientToTestAp : public testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = makeTrustedTestPki();
        server = pki->goodServer();
    }
    static void TearDownTestSuite() {
        SSLSocketNative::release();
        pki.reset();
    }

    void SetUp() override { ap = startTestAp(server); }

    static std::unique_ptr<TestPki> pki;
    static TestPki::Issued server;
    std::unique_ptr<TestAccessPoint> ap;
};

std::unique_ptr<TestPki> ClientToTestAp::pki;
TestPki::Issued ClientToTestAp::server;

Bytes seededPattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
    return bytes;
}

TEST_F(ClientToTestAp, UpgradeAndRecordsBothWays) {
    testap::UpgradeAnswer answer;
    answer.setCookie("ZOSID", "t1");
    answer.recordsAfterHead = {{0, 43, {'Z', 'O', 'S', 'I', 'D', 0, 't', '1', 0}}};
    ap->script().setUpgradeAnswer(answer);

    Client client;
    std::string head;
    ASSERT_NO_FATAL_FAILURE(client.connectAndUpgrade(ap->port(), head));
    EXPECT_EQ(head, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: QRTP/1.1\r\nConnection: Upgrade\r\n"
                    "Set-Cookie: ZOSID=t1; path=/\r\n\r\n");
    const auto request = ap->received().waitForRequest(0, kClientWaitMs);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->raw, Client::upgradeRequest(ap->port()));

    // The record that followed the head in the same TLS write is not lost.
    Received cookies = client.read();
    EXPECT_EQ(cookies.result, 9);
    EXPECT_EQ(cookies.type, 43);
    EXPECT_EQ(cookies.channel, 0);

    // PING on channel 0 and its ACK [9].
    ASSERT_EQ(client.write({}, 9, 0), 0);
    Received pong = client.read();
    EXPECT_EQ(pong.result, 1);
    EXPECT_EQ(pong.type, 7);
    EXPECT_EQ(pong.channel, 0);
    EXPECT_EQ(pong.payload, Bytes{9});

    // 40000 bytes of DATA from the client arrive as three records and join up again.
    const Bytes upstream = seededPattern(40000, 1);
    ASSERT_EQ(client.write(upstream, 2, 7), 40000);
    const std::vector<testap::ReceivedRecord> records = ap->received().waitForRecords(4, kClientWaitMs);
    ASSERT_EQ(records.size(), 4u);
    Bytes joined;
    const size_t sizes[] = {16373, 16373, 7254};
    for (size_t i = 0; i < 3; ++i) {
        const testap::ApRecord& record = records[i + 1].record;
        EXPECT_EQ(record.channel, 7);
        EXPECT_EQ(record.type, 2);
        EXPECT_EQ(record.payload.size(), sizes[i]);
        joined.insert(joined.end(), record.payload.begin(), record.payload.end());
    }
    EXPECT_EQ(joined, upstream);

    // And the same the other way, followed by an empty record and the Access Point's close.
    Reference<ApConnection> connection = ap->waitForConnection(0, kClientWaitMs);
    ASSERT_TRUE(connection);
    const Bytes downstream = seededPattern(40000, 2);
    ASSERT_TRUE(connection->sendRecord(7, 2, downstream));
    ASSERT_TRUE(connection->sendRecord(0x8001, 9, {}));
    connection->close();
    joined.clear();
    for (size_t size : sizes) {
        Received data = client.read();
        ASSERT_EQ(data.result, static_cast<int>(size));
        EXPECT_EQ(data.type, 2);
        EXPECT_EQ(data.channel, 7);
        joined.insert(joined.end(), data.payload.begin(), data.payload.end());
    }
    EXPECT_EQ(joined, downstream);
    Received empty = client.read();
    EXPECT_EQ(empty.result, 0);
    EXPECT_EQ(empty.type, 9);
    EXPECT_EQ(empty.channel, 0x8001);
    EXPECT_EQ(client.read().result, QRTPRecordStream::END_OF_STREAM);
}

TEST_F(ClientToTestAp, EmptyRecordsArriveAsRecords) {
    ap->script().setSendEmptyRecords(true, 0x8002);
    Client client;
    std::string head;
    ASSERT_NO_FATAL_FAILURE(client.connectAndUpgrade(ap->port(), head));
    for (const testap::ApRecord& expected : testap::ApScript::emptyRecords(0x8002)) {
        Received received = client.read();
        EXPECT_EQ(received.result, 0);
        EXPECT_EQ(received.type, expected.type);
        EXPECT_EQ(received.channel, expected.channel);
    }
    // The stream is still in step afterwards.
    ASSERT_EQ(client.write({}, 9, 0), 0);
    Received pong = client.read();
    EXPECT_EQ(pong.result, 1);
    EXPECT_EQ(pong.type, 7);
}

} // namespace
