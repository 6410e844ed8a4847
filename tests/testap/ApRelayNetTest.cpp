// test-label: net
#include "fixtures/fakes/FakeClock.h"
#include "fixtures/servers/LoopbackListener.h"
#include "platform/net/Datagram.h"
#include "platform/net/SocketBind.h"
#include "platform/net/SocketIo.h"
#include "testap/record/ApRecords.h"
#include "testap/relay/ApDestinationTable.h"
#include "testap/relay/ApRelay.h"
#include "testap/support/ApNetFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace testap {
// Failures name the record: channel, type and the payload's size.
void PrintTo(const ApRecord& record, std::ostream* out) {
    *out << "{channel " << record.channel << ", type " << unsigned(record.type) << ", "
         << record.payload.size() << " bytes}";
}
} // namespace testap

using namespace testap;

namespace {

// Compared with raw bytes from the stream, which checks the framing too. The last byte, 0x11, is
// 17, the type of the request being acknowledged.
const Bytes kAck = {0x05, 0x00, 0x06, 0x00, 0x03, 0x07, 0x00, 0x01, 0x11}; // ACK [17] on channel 3

Bytes randomBytes(size_t size, unsigned seed) {
    // The generator's sequence is fixed by the standard, so a seed gives the same bytes on every
    // run. Tests use a different seed for each direction or datagram, so data that got mixed up
    // would not compare equal.
    std::mt19937 generator(seed);
    Bytes out(size);
    for (uint8_t& byte : out)
        byte = static_cast<uint8_t>(generator());
    return out;
}

// CONNECT_REQUEST to a named host, or to "dynamictunnelhost" when host is empty.
Bytes connectPayload(uint8_t protocol, const std::string& host, uint16_t port) {
    // The port goes high byte first: 5353 becomes 0x14, 0xE9.
    Bytes out = {1, 2, protocol, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    if (host.empty()) {
        out.insert(out.end(), {4, 0});
    } else {
        // The length is a single byte, so a host must not be longer than 255 characters.
        out.insert(out.end(), {5, static_cast<uint8_t>(host.size())});
        out.insert(out.end(), host.begin(), host.end());
    }
    out.insert(out.end(), {0x9C, 0x40, 1, 4, 127, 0, 0, 1, 0, 0, 'A', 'm', 'b', 'r', 'e', 'l', 0});
    return out;
}

// Reads whole records from the client's TLS stream in large pieces.
class RecordReader {
public:
    // Bytes read beyond the current record stay in the framer for the next call. Once next() has
    // been used, reading the client directly may therefore miss data that is already held here;
    // connectChannel3() does read directly and so has to come first.
    explicit RecordReader(RawTlsClient& client) : client(client) {}

    ApRecord next() {
        ApRecord record;
        while (framer.next(record) == RecordFramer::Status::NeedMore) {
            Bytes piece;
            // The end of the stream, a time-out or an error gives a record that equals none of the
            // expected ones. The comparison then fails, and a loop that runs while the type is 2
            // ends.
            if (client.readSome(piece) != RawTlsClient::Read::Data)
                return {0xFFFF, 0xFF, {}};
            framer.append(piece.data(), piece.size());
        }
        return record;
    }

private:
    RawTlsClient& client;
    RecordFramer framer;
};

// A UDP socket on 127.0.0.1 whose receives give up after the test's wait.
struct UdpPeer {
    UdpPeer() {
        uint32_t error = 0;
        socket = platform::createUdpSocket(error);
        platform::Ipv4Endpoint local{};
        platform::parseIpv4("127.0.0.1", local.address);
        // The endpoint's port is still 0, so the system picks a free one; localAddress() then
        // fetches it for port().
        EXPECT_EQ(platform::bindSocket(socket, local), 0u);
        EXPECT_EQ(platform::localAddress(socket, endpoint), 0u);
        EXPECT_EQ(platform::setSocketTimeouts(socket, kWaitMs, kWaitMs), 0u);
    }
    ~UdpPeer() { platform::closeSocket(socket); }

    Bytes receive(platform::Ipv4Endpoint& from) {
        // Larger than any UDP datagram can be, so nothing is cut off on the way in.
        Bytes buffer(70000);
        bool truncated = false;
        uint32_t error = 0;
        const int got =
            platform::receiveDatagram(socket, buffer.data(), buffer.size(), from, truncated, error);
        // A time-out or an error gives empty bytes, which fail the comparison with the expected
        // datagram.
        buffer.resize(got < 0 ? 0 : static_cast<size_t>(got));
        return buffer;
    }
    void send(const Bytes& bytes, const platform::Ipv4Endpoint& to) {
        uint32_t error = 0;
        EXPECT_EQ(platform::sendDatagram(socket, bytes.data(), bytes.size(), to, error), int(bytes.size()));
    }
    uint16_t port() const { return platform::portFromNetwork(endpoint.port); }

    int socket = platform::kInvalidSocket;
    platform::Ipv4Endpoint endpoint{};
};

// Reads exactly size bytes from a blocking socket with time-outs; fewer when it ends first.
Bytes receiveExactly(int socket, size_t size) {
    Bytes out(size);
    size_t done = 0;
    while (done < size) {
        uint32_t error = 0;
        const int got = platform::receiveSome(socket, out.data() + done, size - done, error);
        // 0 is the orderly end of the stream, a negative value a time-out or an error. Either way
        // the caller sees it as a result that is too short.
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    out.resize(done);
    return out;
}

// Runs the Access Point with an ApRelay as a service and one upgraded client. Destinations and
// options belong in place before start(), because the relay is made from them when the Access
// Point calls the factory.
class ApRelayNet : public ApNetFixture {
protected:
    void SetUp() override {
        config.services.push_back([this]() -> std::unique_ptr<ApService> {
            auto relay = std::make_unique<ApRelay>(table, options);
            // The lock covers the list because the factory and relay() may run on different
            // threads. The list holds plain pointers while the Access Point takes ownership, so
            // relay() is only for use while the Access Point still keeps the service.
            std::lock_guard lock(relaysMutex);
            relays.push_back(relay.get());
            return relay;
        });
    }

    void start() {
        startAp(config);
        connectAndUpgrade(client);
        // A failed ASSERT in a helper leaves only the helper, and the test body goes on. If no
        // relay was made by then, at(0) in relay() throws instead of reading past the end.
        ASSERT_TRUE(ap->waitForConnection(0, kWaitMs));
    }

    ApRelay& relay() {
        std::lock_guard lock(relaysMutex);
        return *relays.at(0);
    }

    void addDestination(const std::string& line) { table->addLines(line); }

    // Sends the request on channel 3 and checks the ACK that must answer it.
    void connectChannel3(uint8_t protocol, const std::string& host, uint16_t port) {
        client.write(frame(3, 17, connectPayload(protocol, host, port)));
        // Reads exactly the ACK's bytes from the client, leaving anything after them for the
        // reader.
        ASSERT_EQ(client.readExactly(kAck.size()), kAck);
    }

    std::shared_ptr<ApDestinationTable> table = std::make_shared<ApDestinationTable>();
    ApRelayOptions options;
    TestAccessPoint::Config config;
    std::mutex relaysMutex;
    std::vector<ApRelay*> relays;
    RawTlsClient client;
    // Bound to the client above, so both must be used as one stream.
    RecordReader reader{client};
};

TEST_F(ApRelayNet, RelaysATcpFlowBothWaysInOrderUntilTheTargetCloses) {
    LoopbackListener target;
    addDestination("tcp web.example 80 127.0.0.1:" + std::to_string(target.port()));
    start();
    // The table has the name in lower case, so the lookup must ignore case.
    connectChannel3(1, "WEB.example", 80);
    const int socket = target.accept();
    ASSERT_NE(socket, platform::kInvalidSocket);
    ASSERT_EQ(platform::setSocketTimeouts(socket, kWaitMs, kWaitMs), 0u);

    // The odd 17 and 5 bytes keep the sizes off round numbers, so the last piece in each direction
    // is a partial one.
    const Bytes upload = randomBytes(2 * 1024 * 1024 + 17, 1);
    const Bytes download = randomBytes(3 * 1024 * 1024 + 5, 2);
    Bytes uploaded;
    // The target takes everything, then answers and closes, as a server would.
    std::thread server([&] {
        uploaded = receiveExactly(socket, upload.size());
        platform::sendAll(socket, download.data(), download.size());
        platform::closeSocket(socket);
    });
    Bytes framed;
    // The upload is larger than one record may be, so this yields a run of type 2 records on
    // channel 3, sent with a single write.
    ASSERT_TRUE(RecordFramer::frame(3, 2, upload.data(), upload.size(), framed));
    client.write(framed);

    Bytes downloaded;
    ApRecord record;
    // Stops at the first record that is not data. That should be the close record checked below; a
    // broken stream also ends the loop and then fails that check.
    while ((record = reader.next()).type == 2) {
        EXPECT_EQ(record.channel, 3);
        EXPECT_LE(record.payload.size(), kMaxChannelPayload);
        downloaded.insert(downloaded.end(), record.payload.begin(), record.payload.end());
    }
    // The thread writes uploaded, so it must have ended before the comparison reads it.
    server.join();
    EXPECT_EQ(record, (ApRecord{3, 41, {0}}));
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of bytes.
    EXPECT_TRUE(uploaded == upload);
    EXPECT_TRUE(downloaded == download);
    // Asked for right after the close record arrives, so the relay must have dropped the flow by
    // the time the client learns of its end.
    EXPECT_EQ(relay().flowCount(), 0u);
}

TEST_F(ApRelayNet, EndsTheTargetConnectionWhenTheClientCloses) {
    LoopbackListener target;
    addDestination("tcp 10.1.2.3 443 127.0.0.1:" + std::to_string(target.port()));
    start();
    // A redirected flow: its address finds the entry.
    client.write(
        frame(3, 17, {1, 2, 1, 0x01, 0xBB, 6, 5, 10, 1, 2, 3, 'x', 0x9C, 0x40, 1, 4, 127, 0, 0, 1, 0, 0, 0}));
    ASSERT_EQ(client.readExactly(kAck.size()), kAck);
    const int socket = target.accept();
    ASSERT_EQ(platform::setSocketTimeouts(socket, kWaitMs, kWaitMs), 0u);
    client.write(frame(3, 2, {'h', 'i'}));
    EXPECT_EQ(receiveExactly(socket, 2), (Bytes{'h', 'i'}));
    client.write(frame(3, 41, {0}));
    uint8_t byte = 0;
    uint32_t error = 0;
    // 0 means that the relay closed the connection in an orderly way; a relay that left it open
    // would run into the time-out and give a negative result.
    EXPECT_EQ(platform::receiveSome(socket, &byte, 1, error), 0);
    platform::closeSocket(socket);
    EXPECT_EQ(relay().flowCount(), 0u);
}

TEST_F(ApRelayNet, AnswersWhatItCannotRelayWithAnAlert) {
    // The listener is gone at the end of the block and its port with it, so a connect to that port
    // is refused.
    uint16_t closedPort = 0;
    {
        LoopbackListener gone;
        closedPort = gone.port();
    }
    addDestination("tcp refused.example 80 127.0.0.1:" + std::to_string(closedPort));
    start();
    // The malformed row announces nine name bytes and brings one. The "unknown protocol" row asks
    // for UDP where the table has only a TCP entry of the same name and port, so the protocol is
    // part of the lookup. The refused row stops at "error=" because the number after it depends on
    // the platform.
    const struct {
        const char* name;
        Bytes payload;
        uint32_t code;
        const char* text;
    } cases[] = {
        {"malformed",
         {1, 2, 1, 0, 80, 5, 9, 'x'},
         ApRelay::kMalformedRequest,
         "1041001 Malformed connect request reason=host name cut short"},
        {"unknown", connectPayload(1, "nowhere.example", 80), ApRelay::kUnknownDestination,
         "1041002 Unknown destination destination=nowhere.example:80"},
        {"unknown protocol", connectPayload(2, "refused.example", 80), ApRelay::kUnknownDestination,
         "1041002 Unknown destination destination=refused.example:80"},
        {"refused", connectPayload(1, "refused.example", 80), ApRelay::kUnreachableDestination,
         "1041003 Destination cannot be reached destination=refused.example:80,error="},
    };
    // Each case gets its own channel, 5 to 8, and its alert must come back on that one.
    uint16_t channel = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client.write(frame(channel, 17, c.payload));
        const ApRecord alert = reader.next();
        EXPECT_EQ(alert.channel, channel);
        EXPECT_EQ(alert.type, 8);
        // Guards the iterator arithmetic below, which skips four bytes of code and drops the
        // closing NUL.
        ASSERT_GT(alert.payload.size(), 4u);
        // With an empty message alertPayload() gives just the four code bytes, which makes it the
        // expected value for the start of any alert.
        EXPECT_EQ(Bytes(alert.payload.begin(), alert.payload.begin() + 4), alertPayload(c.code, ""));
        const std::string text(alert.payload.begin() + 4, alert.payload.end() - 1);
        EXPECT_EQ(text.substr(0, std::string(c.text).size()), c.text);
        ++channel;
    }
    EXPECT_EQ(relay().flowCount(), 0u);
}

TEST_F(ApRelayNet, KeepsTheFlowsOfOneConnectionApart) {
    LoopbackListener web;
    LoopbackListener mail;
    addDestination("tcp web.example 80 127.0.0.1:" + std::to_string(web.port()) +
                   "\ntcp mail.example 25 127.0.0.1:" + std::to_string(mail.port()));
    start();
    client.write(frame(3, 17, connectPayload(1, "web.example", 80)));
    client.write(frame(4, 17, connectPayload(1, "mail.example", 25)));
    // Both ACKs may arrive in one read, so they are taken through the reader, which keeps the
    // second while it returns the first.
    EXPECT_EQ(reader.next(), (ApRecord{3, 7, {17}}));
    EXPECT_EQ(reader.next(), (ApRecord{4, 7, {17}}));
    const int webSocket = web.accept();
    const int mailSocket = mail.accept();
    ASSERT_EQ(platform::setSocketTimeouts(webSocket, kWaitMs, kWaitMs), 0u);
    ASSERT_EQ(platform::setSocketTimeouts(mailSocket, kWaitMs, kWaitMs), 0u);
    // The records of the two channels are interleaved on purpose: mail must receive "m1m2" without
    // the "w1" sent in between.
    client.write(frame(4, 2, {'m', '1'}));
    client.write(frame(3, 2, {'w', '1'}));
    client.write(frame(4, 2, {'m', '2'}));
    EXPECT_EQ(receiveExactly(webSocket, 2), (Bytes{'w', '1'}));
    EXPECT_EQ(receiveExactly(mailSocket, 4), (Bytes{'m', '1', 'm', '2'}));
    ASSERT_EQ(platform::sendAll(mailSocket, "M", 1), 0u);
    // Read before the other target sends, so the order of the two records is certain.
    EXPECT_EQ(reader.next(), (ApRecord{4, 2, {'M'}}));
    ASSERT_EQ(platform::sendAll(webSocket, "W", 1), 0u);
    EXPECT_EQ(reader.next(), (ApRecord{3, 2, {'W'}}));
    // One flow ending leaves the other.
    platform::closeSocket(mailSocket);
    EXPECT_EQ(reader.next(), (ApRecord{4, 41, {0}}));
    client.write(frame(3, 2, {'w', '2'}));
    EXPECT_EQ(receiveExactly(webSocket, 2), (Bytes{'w', '2'}));
    EXPECT_EQ(relay().flowCount(), 1u);
    platform::closeSocket(webSocket);
}

TEST_F(ApRelayNet, RefusesASecondRequestOnAChannelThatCarriesAFlow) {
    LoopbackListener target;
    addDestination("tcp web.example 80 127.0.0.1:" + std::to_string(target.port()));
    start();
    connectChannel3(1, "web.example", 80);
    const int socket = target.accept();
    ASSERT_EQ(platform::setSocketTimeouts(socket, kWaitMs, kWaitMs), 0u);
    client.write(frame(3, 17, connectPayload(1, "web.example", 80)));
    // Type 8 is an alert. It must go to the channel that is in use without ending the flow there,
    // as the byte relayed afterwards shows.
    EXPECT_EQ(reader.next(), (ApRecord{3, 8,
                                       alertPayload(ApRelay::kChannelInUse, "Channel carries a flow already",
                                                    {{"channel", "3"}})}));
    // The flow goes on as it was.
    client.write(frame(3, 2, {'x'}));
    EXPECT_EQ(receiveExactly(socket, 1), (Bytes{'x'}));
    EXPECT_EQ(relay().flowCount(), 1u);
    platform::closeSocket(socket);
}

TEST_F(ApRelayNet, RelaysUdpDatagramByDatagram) {
    UdpPeer target;
    addDestination("udp dns.example 5353 127.0.0.1:" + std::to_string(target.port()));
    start();
    // The entry is listed as dns.example, but a request without a host can match it by its port
    // alone.
    connectChannel3(2, "", 5353); // dynamictunnelhost: the port's entry
    const Bytes big = randomBytes(9000, 3);
    // Two small datagrams in a row show that boundaries are kept: a relay that joined them would
    // deliver "onetwo" to the first receive.
    client.write(frame(3, 2, {'o', 'n', 'e'}));
    client.write(frame(3, 2, {'t', 'w', 'o'}));
    client.write(frame(3, 2, big));
    // Filled in by receive() with the address the relay sends from. The target needs it to answer,
    // so it has to receive before it can send.
    platform::Ipv4Endpoint relayEnd{};
    EXPECT_EQ(target.receive(relayEnd), (Bytes{'o', 'n', 'e'}));
    EXPECT_EQ(target.receive(relayEnd), (Bytes{'t', 'w', 'o'}));
    EXPECT_TRUE(target.receive(relayEnd) == big);

    // Exactly as much as one record can carry, so it must get through whole; one byte more must
    // not.
    const Bytes whole = randomBytes(kMaxChannelPayload, 4);
    target.send(big, relayEnd);
    target.send(whole, relayEnd);
    target.send(randomBytes(kMaxChannelPayload + 1, 5), relayEnd); // too long for a record: dropped
    UdpPeer stranger;
    stranger.send({'x'}, relayEnd); // not the target: dropped
    // Sent after both datagrams that must be dropped. If it is the next record after the whole
    // one, neither of them was relayed.
    target.send({'l', 'a', 's', 't'}, relayEnd);
    EXPECT_EQ(reader.next(), (ApRecord{3, 2, big}));
    EXPECT_EQ(reader.next(), (ApRecord{3, 2, whole}));
    EXPECT_EQ(reader.next(), (ApRecord{3, 2, {'l', 'a', 's', 't'}}));
    // Dropping a datagram must not end the flow.
    EXPECT_EQ(relay().flowCount(), 1u);
}

TEST_F(ApRelayNet, EndsAUdpFlowIdleLongerThanItsTimeOut) {
    // Put in place before the Access Point starts; from then on the test moves the time by hand
    // instead of waiting.
    FakeClock clock;
    UdpPeer target;
    addDestination("udp dns.example 53 127.0.0.1:" + std::to_string(target.port()));
    start();
    connectChannel3(2, "dns.example", 53);
    client.write(frame(3, 2, {'q'}));
    platform::Ipv4Endpoint relayEnd{};
    ASSERT_EQ(target.receive(relayEnd), (Bytes{'q'}));

    // An answer counts as activity: 100 s after it the flow is still there.
    clock.advanceSeconds(100);
    target.send({'a'}, relayEnd);
    // Reading the answer back shows that the relay has handled it before the clock moves on.
    // Otherwise its activity might be counted at a later time.
    EXPECT_EQ(reader.next(), (ApRecord{3, 2, {'a'}}));
    clock.advanceSeconds(100);
    // 200 s have passed since the query but only 100 s since the answer, so the flow has to
    // survive this check.
    relay().checkIdleFlows();
    target.send({'b'}, relayEnd);
    EXPECT_EQ(reader.next(), (ApRecord{3, 2, {'b'}}));

    // The last activity was "b", so the flow has now been idle for 120 s. Together with the check
    // above this places the time-out over 100 s and at most at 120 s.
    clock.advanceSeconds(120);
    relay().checkIdleFlows();
    EXPECT_EQ(reader.next(), (ApRecord{3, 41, {0}}));
    EXPECT_EQ(relay().flowCount(), 0u);
}

TEST_F(ApRelayNet, ATargetThatStopsReadingHoldsTheClientOnlyUntilItsTimeOut) {
    FakeClock clock;
    LoopbackListener stuck;
    LoopbackListener web;
    addDestination("tcp stuck.example 80 127.0.0.1:" + std::to_string(stuck.port()) +
                   "\ntcp web.example 80 127.0.0.1:" + std::to_string(web.port()));
    start();
    connectChannel3(1, "stuck.example", 80);
    const int stuckSocket = stuck.accept(); // never read
    client.write(frame(4, 17, connectPayload(1, "web.example", 80)));
    EXPECT_EQ(reader.next(), (ApRecord{4, 7, {17}}));
    const int webSocket = web.accept();
    ASSERT_EQ(platform::setSocketTimeouts(webSocket, kWaitMs, kWaitMs), 0u);

    // Far more than the stuck target's buffers and the relay's queue take: the client's writes
    // wait until the Access Point reads again.
    Bytes framed;
    // 32 MiB on the stuck flow. The temporary vector lives until the end of the full expression,
    // so its data stays valid while frame() copies from it.
    ASSERT_TRUE(RecordFramer::frame(3, 2, Bytes(32u << 20, 's').data(), 32u << 20, framed));
    std::promise<void> written;
    std::future<void> done = written.get_future();
    // The write blocks while the Access Point holds its input, so it needs a thread of its own;
    // the promise tells the loop below when it has finished.
    std::thread writer([&] {
        client.write(framed);
        written.set_value();
    });
    // Without this wait the clock could move before any hold has begun, and there would be nothing
    // to time out.
    ASSERT_TRUE(relay().waitInputHeld(kWaitMs));
    // While held, the Access Point still relays what targets send.
    ASSERT_EQ(platform::sendAll(webSocket, "W", 1), 0u);
    // A hold may end while the stuck target's buffers still fill and begin again later: each turn
    // makes the current one overdue.
    for (int turn = 0;
         turn < 1000 && done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready; ++turn) {
        clock.advanceMilliseconds(options.targetSendTimeoutMs);
        relay().checkIdleFlows();
    }
    writer.join();
    // "W" was sent during the hold and has to come before the close record, which shows that the
    // relay kept serving targets meanwhile.
    EXPECT_EQ(reader.next(), (ApRecord{4, 2, {'W'}}));
    // The close record carries 1 here, where the flows ended by their target or by idleness carry
    // 0.
    EXPECT_EQ(reader.next(), (ApRecord{3, 41, {1}}));
    // The client is read again: the other flow goes on.
    client.write(frame(4, 2, {'w'}));
    EXPECT_EQ(receiveExactly(webSocket, 1), (Bytes{'w'}));
    EXPECT_EQ(relay().flowCount(), 1u);
    platform::closeSocket(webSocket);
    platform::closeSocket(stuckSocket);
}

TEST_F(ApRelayNet, ConnectsWithoutHoldingUpOtherFlowsAndAlertsWhenAConnectTimesOut) {
    FakeClock clock;
    // A listener whose backlog is full drops further connection requests: connects to it hang.
    uint32_t error = 0;
    // The last argument, 0, asks for the smallest backlog, so very few connections fill it.
    const int full = platform::listenTcp("127.0.0.1", 0, error, 0);
    ASSERT_NE(full, platform::kInvalidSocket);
    platform::Ipv4Endpoint fullEnd{};
    ASSERT_EQ(platform::localAddress(full, fullEnd), 0u);
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        fillers.push_back(platform::createTcpSocket(error));
        // The result is left unchecked because it does not matter: the second connect either takes
        // up remaining room or hangs for 200 ms, and the queue is full in both cases.
        platform::connectWithTimeout(fillers.back(), fullEnd, 200); // the second may hang: either will do
    }
    LoopbackListener web;
    addDestination(
        "tcp hanging.example 80 127.0.0.1:" + std::to_string(platform::portFromNetwork(fullEnd.port)) +
        "\ntcp web.example 80 127.0.0.1:" + std::to_string(web.port()));
    start();
    // The hanging connect is asked for first. If the relay waited for it, the ACK for channel 4
    // could not be the first record to arrive.
    client.write(frame(3, 17, connectPayload(1, "hanging.example", 80)));
    client.write(frame(4, 17, connectPayload(1, "web.example", 80)));
    EXPECT_EQ(reader.next(), (ApRecord{4, 7, {17}}));
    const int webSocket = web.accept();
    ASSERT_EQ(platform::setSocketTimeouts(webSocket, kWaitMs, kWaitMs), 0u);
    ASSERT_EQ(platform::sendAll(webSocket, "W", 1), 0u);
    EXPECT_EQ(reader.next(), (ApRecord{4, 2, {'W'}}));

    // Moves the clock by the full connect time-out, and checkIdleFlows() then gives up the pending
    // connect. This check covers unfinished connects as well as idle flows.
    clock.advanceMilliseconds(options.connectTimeoutMs);
    relay().checkIdleFlows();
    const ApRecord alert = reader.next();
    EXPECT_EQ(alert.channel, 3);
    EXPECT_EQ(alert.type, 8);
    ASSERT_GT(alert.payload.size(), 4u);
    // Only the code is compared; the text after it is left open.
    EXPECT_EQ(Bytes(alert.payload.begin(), alert.payload.begin() + 4),
              alertPayload(ApRelay::kUnreachableDestination, ""));
    // The flow that remains is the one on channel 4; the connect that timed out must no longer
    // count.
    EXPECT_EQ(relay().flowCount(), 1u);
    platform::closeSocket(webSocket);
    for (int socket : fillers)
        platform::closeSocket(socket);
    platform::closeSocket(full);
}

TEST_F(ApRelayNet, StoppingTheAccessPointClosesItsTargetConnections) {
    LoopbackListener target;
    addDestination("tcp web.example 80 127.0.0.1:" + std::to_string(target.port()));
    start();
    connectChannel3(1, "web.example", 80);
    const int socket = target.accept();
    ASSERT_EQ(platform::setSocketTimeouts(socket, kWaitMs, kWaitMs), 0u);
    ap->stop();
    uint8_t byte = 0;
    uint32_t error = 0;
    // 0 shows an orderly close by the stop itself; the client has sent no close record, so nothing
    // else asked for the end of this flow.
    EXPECT_EQ(platform::receiveSome(socket, &byte, 1, error), 0);
    platform::closeSocket(socket);
}

} // namespace
