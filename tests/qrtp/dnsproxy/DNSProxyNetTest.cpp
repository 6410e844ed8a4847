// test-label: net
// The DNS proxy on loopback: a test driver puts the redirect header in front of real queries, a
// UDP socket of the test stands in for the server the program asked.
#include "base/ezo/Ezo.h"
#include "base/objects/Reference.h"
#include "fixtures/fakes/FakeClock.h"
#include "fixtures/peers/DnsTestSupport.h"
#include "fixtures/privileged/RecordingDriverController.h"
#include "qrtp/dnsproxy/DNSProxy.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using dnstest::Bytes;
using dnstest::Datagram;
using dnstest::query;
using dnstest::queryWithName;
using dnstest::redirectHeader;
using DnsPeer = dnstest::UdpPeer;

uint32_t loopback() {
    return htonl(INADDR_LOOPBACK);
}

// Members are destroyed in reverse order, so the driver controller, which was given the proxy,
// goes before it, and the table and the clock outlive it. Keep this order when adding members.
class DnsProxyNet : public testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system choose a free port, so tests must ask getLocalPort() for the real
        // one.
        proxy = new DNSProxy(loopback(), 0, table);
        driver = std::make_unique<RecordingDriverController>(*proxy);
        ASSERT_TRUE(proxy->start());
        proxy->addLocalLookup("*.corp", dnstest::address(10, 1, 1, 1));
        proxy->addLocalLookup("marker.lan", dnstest::address(10, 9, 9, 9));
    }
    void TearDown() override {
        // The proxy is still null when SetUp failed before creating it.
        if (proxy)
            proxy->stop();
    }

    // What the driver writes in front of a query the program sent to the stand-in server.
    RedirectHeader toServer(const DnsPeer& from) const {
        return redirectHeader(loopback(), server.port(), loopback(), from.port());
    }

    // Asks for "marker.lan" (answered locally) and expects that answer as the next datagram: every
    // query sent before it has been handled by then.
    void expectMarkerNext(const DnsPeer& from, uint16_t id) {
        from.sendRedirected(toServer(from), query(id, "marker.lan"), proxy->getLocalPort());
        const std::optional<Datagram> answer = from.receive();
        // A failed ASSERT only leaves this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to end the test as well.
        ASSERT_TRUE(answer);
        EXPECT_EQ(dnstest::messageId(answer->bytes), id) << "an earlier query was answered";
    }

    // Installed by the tests that move time; goes only after the proxy's thread has ended.
    std::unique_ptr<FakeClock> clock;
    dnstest::FakeLocalAddresses table;
    Reference<DNSProxy> proxy;
    std::unique_ptr<RecordingDriverController> driver;
    DnsPeer program;
    DnsPeer server;
};

TEST_F(DnsProxyNet, ALocalLookupIsAnsweredAndTheDriverToldWhoAnswers) {
    program.sendRedirected(toServer(program), query(0x4321, "a.corp"), proxy->getLocalPort());
    const std::optional<Datagram> answer = program.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->port, proxy->getLocalPort());
    const Bytes& bytes = answer->bytes;
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_EQ(dnstest::messageId(bytes), 0x4321);
    // 0x84 is QR and AA: the proxy answers as the authority for its local names.
    EXPECT_EQ(bytes[2], 0x84);
    EXPECT_EQ(bytes[7], 1) << "one answer";
    EXPECT_EQ(Bytes(bytes.end() - 4, bytes.end()), (Bytes{10, 1, 1, 1}));

    // The three endpoints handed to the driver are, in order, the proxy's own, the server the
    // program asked and the program's.
    const std::vector<DriverCall> calls = driver->calls("addIncomingUdp");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].address1, loopback());
    EXPECT_EQ(calls[0].port1, proxy->getLocalPort());
    EXPECT_EQ(calls[0].address2, loopback());
    EXPECT_EQ(calls[0].port2, server.port());
    EXPECT_EQ(calls[0].address3, loopback());
    EXPECT_EQ(calls[0].port3, program.port());
    EXPECT_FALSE(server.receive(0)) << "nothing went to the server";
}

TEST_F(DnsProxyNet, AWildcardAnswersLongerNamesButNotTheSuffixItself) {
    program.sendRedirected(toServer(program), query(1, "corp"), proxy->getLocalPort());
    // Not a local name: it goes to the server the program asked.
    const std::optional<Datagram> asked = server.receive();
    ASSERT_TRUE(asked);
    // The marker being the next datagram shows that "corp" itself got no local answer.
    ASSERT_NO_FATAL_FAILURE(expectMarkerNext(program, 2));
    program.sendRedirected(toServer(program), query(3, "x.y.CORP"), proxy->getLocalPort());
    const std::optional<Datagram> answer = program.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(dnstest::messageId(answer->bytes), 3);
}

TEST_F(DnsProxyNet, QueriesThatAreNotPlainQuestionsGetNoAnswerAtAll) {
    struct Case {
        const char* what;
        Bytes datagram; // with the header
    };
    // Builds the datagram by hand, so that cases can change single header fields and still be sent
    // as they are.
    auto withHeader = [&](const RedirectHeader& header, const Bytes& message) {
        Bytes out(RedirectHeader::SIZE);
        header.write(out.data());
        out.insert(out.end(), message.begin(), message.end());
        return out;
    };
    // Takes the bytes by value, so the cut applies to a copy.
    auto shortened = [](Bytes bytes, size_t size) {
        bytes.resize(size);
        return bytes;
    };
    RedirectHeader legacy = toServer(program);
    legacy.type = RedirectHeader::TYPE_TCP_LEGACY;
    RedirectHeader longer = toServer(program);
    longer.length = 17;
    // Nearly all cases ask for "a.corp", which has a local lookup. If one were taken for a plain
    // question, its answer would reach the program ahead of the marker.
    const Case cases[] = {
        {"response (QR)", withHeader(toServer(program), query(10, "a.corp", 1, 1, 0x8100))},
        {"opcode 2", withHeader(toServer(program), query(11, "a.corp", 1, 1, 0x1100))},
        {"truncated", withHeader(toServer(program), query(12, "a.corp", 1, 1, 0x0300))},
        {"no question",
         withHeader(toServer(program), queryWithName(13, dnstest::labels("a.corp"), 1, 1, 0x0100, 0))},
        {"header type 71", withHeader(legacy, query(14, "a.corp"))},
        {"header length 17", withHeader(longer, query(15, "a.corp"))},
        {"shorter than header and DNS header",
         shortened(withHeader(toServer(program), query(17, "a.corp")), 31)},
        {"undecodable name", withHeader(toServer(program), queryWithName(16, {0xC0, 0x01}))},
    };
    // Marker ids start well above the ids 10 to 17 of the cases, so an answer to a case cannot
    // pass for a marker.
    uint16_t marker = 100;
    for (const Case& c : cases) {
        program.sendTo(c.datagram, proxy->getLocalPort());
        ASSERT_NO_FATAL_FAILURE(expectMarkerNext(program, marker++)) << c.what;
        EXPECT_FALSE(server.receive(0)) << c.what << ": sent on to the server";
    }
    // Each marker that is answered makes one driver call, so 8 cases leave marker at 108 and 8
    // calls. One more would mean that a refused query had reached the driver.
    EXPECT_EQ(driver->calls("addIncomingUdp").size(), static_cast<size_t>(marker - 100));
}

TEST_F(DnsProxyNet, OnlyLocalSendersAreServed) {
    DnsPeer stranger(htonl(0x7F000002)); // 127.0.0.2: local only when the table says so
    stranger.sendRedirected(toServer(stranger), query(1, "a.corp"), proxy->getLocalPort());
    ASSERT_NO_FATAL_FAILURE(expectMarkerNext(program, 2));
    EXPECT_FALSE(stranger.receive(0)) << "a sender that is not local was answered";
    EXPECT_EQ(table.localQuestionCount(), 1) << "127.0.0.1 needs no question";

    table.addLocal(htonl(0x7F000002));
    // The earlier refusal is not remembered, so the first of these queries asks the table again
    // and brings the count to 2. The second finds the sender remembered and asks nothing.
    for (uint16_t id = 3; id <= 4; ++id) {
        stranger.sendRedirected(toServer(stranger), query(id, "a.corp"), proxy->getLocalPort());
        const std::optional<Datagram> answer = stranger.receive();
        ASSERT_TRUE(answer);
        EXPECT_EQ(dnstest::messageId(answer->bytes), id);
    }
    EXPECT_EQ(table.localQuestionCount(), 2) << "a local sender is remembered";
}

TEST_F(DnsProxyNet, ADirectQueryCarriesItsOwnIdAndOnlyTheServerAskedMayAnswer) {
    const Bytes asked = query(0x1111, "x.test");
    program.sendRedirected(toServer(program), asked, proxy->getLocalPort());
    const std::optional<Datagram> sent = server.receive();
    ASSERT_TRUE(sent);
    // The first two bytes are the message id; everything behind it must reach the server
    // unchanged.
    EXPECT_EQ(Bytes(sent->bytes.begin() + 2, sent->bytes.end()), Bytes(asked.begin() + 2, asked.end()));
    const uint16_t directId = dnstest::messageId(sent->bytes);

    // A forged answer with the right id from another port of the same host comes first.
    Bytes forged = sent->bytes;
    forged[2] = 0x85;
    forged[3] = 0x80;
    // Byte 7 is the low byte of the answer count. It makes the forged message differ from the real
    // one, so the comparison below would notice if the wrong one were passed on.
    forged[7] = 9;
    DnsPeer forger;
    // It is sent before the real answer, so a proxy that checked the id alone would use it up on
    // this one. The target is the port the proxy sent the query from.
    forger.sendTo(forged, sent->port);
    Bytes real = sent->bytes;
    real[2] = 0x85; // QR, AA, RD
    real[3] = 0x80; // RA: kept, the server was not asked on port 53
    server.sendTo(real, sent->port);

    const std::optional<Datagram> answer = program.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->port, proxy->getLocalPort());
    // The program must get the server's bytes with its own id 0x1111 put back in place of the
    // proxy's.
    Bytes expected = real;
    expected[0] = 0x11;
    expected[1] = 0x11;
    EXPECT_EQ(answer->bytes, expected);
    EXPECT_NE(directId, 0x1111);
    // No second answer may follow; the forged one must not turn up late either.
    ASSERT_NO_FATAL_FAILURE(expectMarkerNext(program, 7));

    const std::vector<DriverCall> calls = driver->calls("addIncomingUdp");
    // The marker's answer adds a call of its own, so there may be more than one. The first belongs
    // to the direct query, which was handled earlier.
    ASSERT_GE(calls.size(), 1u);
    EXPECT_EQ(calls[0].port2, server.port());
    EXPECT_EQ(calls[0].port3, program.port());
}

TEST_F(DnsProxyNet, DirectIdsAreRandomAndDistinct) {
    constexpr int kQueries = 16;
    // All queries are sent before an answer is given to any, so they are open at the same time and
    // their ids must not collide.
    for (int i = 0; i < kQueries; ++i)
        program.sendRedirected(toServer(program), query(static_cast<uint16_t>(i + 1), "x.test"),
                               proxy->getLocalPort());
    std::vector<uint16_t> ids;
    for (int i = 0; i < kQueries; ++i) {
        const std::optional<Datagram> sent = server.receive();
        ASSERT_TRUE(sent);
        ids.push_back(dnstest::messageId(sent->bytes));
    }
    EXPECT_EQ(std::set<uint16_t>(ids.begin(), ids.end()).size(), ids.size());
    int counting = 0;
    // Counts neighbours that go up by one. The cast makes the step from 65535 to 0 count too,
    // since the sum is an int and would otherwise be 65536. A plain counter would reach 15 for 16
    // queries.
    for (int i = 1; i < kQueries; ++i)
        counting += ids[i] == static_cast<uint16_t>(ids[i - 1] + 1) ? 1 : 0;
    EXPECT_LT(counting, kQueries - 1) << "the ids count up";
}

TEST_F(DnsProxyNet, ADirectQueryWithoutAnswerIsGivenUpAfterTwentySeconds) {
    // The fake clock has to be in place before the query is sent, so that the query's age is
    // measured on it from the start.
    clock = std::make_unique<FakeClock>();
    program.sendRedirected(toServer(program), query(0x2222, "late.test"), proxy->getLocalPort());
    const std::optional<Datagram> late = server.receive();
    ASSERT_TRUE(late);
    // One second past the limit of 20. No real time goes by, so the proxy's thread has to be woken
    // to notice the change.
    clock->advanceSeconds(21);
    proxy->wakeUp();
    ASSERT_NO_FATAL_FAILURE(expectMarkerNext(program, 1)); // the sweep has run by now

    Bytes lateAnswer = late->bytes;
    // 0x81 is QR and RD, which turns the copied query into a response with the id the proxy gave
    // it.
    lateAnswer[2] = 0x81;
    server.sendTo(lateAnswer, late->port);
    // A second query and its answer come through the same socket after the late one.
    program.sendRedirected(toServer(program), query(0x3333, "next.test"), proxy->getLocalPort());
    const std::optional<Datagram> next = server.receive();
    ASSERT_TRUE(next);
    Bytes nextAnswer = next->bytes;
    nextAnswer[2] = 0x81;
    server.sendTo(nextAnswer, next->port);
    // The late answer was sent first, so if it were passed on it would be received here, with the
    // id 0x2222.
    const std::optional<Datagram> answer = program.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(dnstest::messageId(answer->bytes), 0x3333) << "the late answer was passed on";
}

// TearDown stops the proxy once more, so stop() has to bear repeated calls, also after the driver
// entry is gone. The local port stays readable afterwards.
TEST_F(DnsProxyNet, StopForgetsTheDriverRedirectionOnce) {
    proxy->stop();
    proxy->stop();
    const std::vector<DriverCall> calls = driver->calls("removeIncomingUdp");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].address1, loopback());
    EXPECT_EQ(calls[0].port1, proxy->getLocalPort());
}

TEST_F(DnsProxyNet, TheServerMayBeSetAgainOnlyAsItIs) {
    proxy->setServer("ap.example", 443);
    // Host names are compared without regard to case, so this is the same server and is accepted.
    EXPECT_NO_THROW(proxy->setServer("AP.Example", 443));
    struct Case {
        const char* host;
        uint16_t port;
    };
    // Each case changes just one part, the host or the port, so both must be compared.
    for (const Case& c : {Case{"other.example", 443}, Case{"ap.example", 444}}) {
        try {
            proxy->setServer(c.host, c.port);
            // Reached only when setServer did not throw.
            ADD_FAILURE() << c.host << ":" << c.port << " was accepted";
        } catch (const Ezo& error) {
            EXPECT_EQ(error.getCode(), 5030174u);
        }
    }
}

// The proxy binds the address it is given, and the next port when its own is taken.
class DnsProxyBinding : public testing::Test {
protected:
    dnstest::FakeLocalAddresses table;
};

// Two neighbouring free ports, the first taken by a socket on the given address.
uint16_t occupiedPortBeforeAFreeOne(uint32_t occupantAddress, std::unique_ptr<DnsPeer>& occupant) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const uint16_t port = dnstest::freeUdpPort();
        // The next port would wrap around to 0, which asks the system for any free port.
        if (port == 65535)
            continue;
        try {
            // Binding is the test of whether the next port is free. This socket closes at the end
            // of the try block, so that port is free again on return, while the occupant stays
            // open.
            DnsPeer next(loopback(), static_cast<uint16_t>(port + 1));
            occupant = std::make_unique<DnsPeer>(occupantAddress, port);
            return port;
        } catch (const std::runtime_error&) {
        }
    }
    throw std::runtime_error("no two free ports");
}

TEST_F(DnsProxyBinding, ATakenPortMovesToTheNextOne) {
    // A socket on every address blocks the port on loopback just as one on loopback itself does,
    // so both must make the proxy move on.
    for (const uint32_t occupantAddress : {loopback(), htonl(INADDR_ANY)}) {
        std::unique_ptr<DnsPeer> occupant;
        const uint16_t port = occupiedPortBeforeAFreeOne(occupantAddress, occupant);
        Reference<DNSProxy> proxy(new DNSProxy(loopback(), port, table));
        // The port is already known here without start(), because the constructor does the
        // binding.
        EXPECT_EQ(proxy->getLocalPort(), port + 1);
        proxy->stop();
    }
}

TEST_F(DnsProxyBinding, OnlyTheGivenAddressIsBound) {
    Reference<DNSProxy> proxy(new DNSProxy(loopback(), 0, table));
    EXPECT_EQ(proxy->getLocalAddress(), loopback());
    // With every address bound this would fail.
    EXPECT_NO_THROW(DnsPeer(htonl(0x7F000002), proxy->getLocalPort()));
    proxy->stop();
}

TEST_F(DnsProxyBinding, AnAddressNotOfThisComputerFailsWithItsDetails) {
    try {
        Reference<DNSProxy> proxy(new DNSProxy(dnstest::address(192, 0, 2, 77), 5353, table));
        ADD_FAILURE() << "bound to an address of no interface";
    } catch (const Ezo& error) {
        EXPECT_EQ(error.getCode(), 5030014u);
        const char* address = error.getDetails().find("dnsProxyListenIP");
        const char* port = error.getDetails().find("dnsProxyListenPort");
        // EXPECT_STREQ accepts a null pointer, so a missing detail is reported as a failed check
        // and does not crash the test.
        EXPECT_STREQ(address, "192.0.2.77");
        EXPECT_STREQ(port, "5353");
    }
}

} // namespace
