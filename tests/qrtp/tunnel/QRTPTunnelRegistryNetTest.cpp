// test-label: net
// The process-wide registry of channel engines against the in-process test Access Point.
#include "fixtures/tunnels/TunnelTestSupport.h"
#include "qrtp/engine/ChannelEngineReaper.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/tunnel/QRTPTunnelListener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using tunneltest::TestTunnel;
using tunneltest::TunnelToTestAp;

// Two tunnels ask the shared registry for engines, and the tests compare engine pointers, user
// counts, the static engine count and the connections the Access Point saw. Each
// getChannelEngine() or addChannelEngineRef() adds a user that a releaseChannelEngine() takes
// away. A good engine without users stays registered for reuse, while a bad one goes with its last
// user. The first tunnel reports to a listener whose event list shows the order of question,
// connect and disconnect.
constexpr int kRegistryWaitMs = 60000;

// Writes the callbacks into one list in call order, so a test can compare the whole sequence,
// including what must not appear in it.
class RecordingTunnelListener : public QRTPTunnelListener {
public:
    bool block = false;
    std::vector<std::string> events;

    bool isConnectBlocked(const std::string& host, uint16_t port) override {
        // The question is recorded whatever the answer, so a blocked connect still leaves one
        // event.
        events.push_back("blocked? " + host + ":" + std::to_string(port));
        return block;
    }
    void onTunnelConnected(const std::string& host, uint16_t port) override {
        events.push_back("connected " + host + ":" + std::to_string(port));
    }
    void onTunnelDisconnected(const std::string& host, uint16_t port) override {
        events.push_back("disconnected " + host + ":" + std::to_string(port));
    }
    // Address events are dropped, so that the expected lists hold the question and the outcomes
    // alone.
    void onTunnelAcquireAddress(const std::string&, uint16_t, uint32_t) override {}
};

class EngineRegistry : public TunnelToTestAp {
protected:
    void SetUp() override {
        TunnelToTestAp::SetUp();
        // The second tunnel has no listener, so connects it makes do not show up in events.
        first.setQRTPTunnelListener(&listener);
    }
    // Every test's tunnels are gone by now: the registry must be empty again.
    void TearDown() override { TunnelToTestAp::TearDown(); }

    // Declared before the tunnels and therefore destroyed after them: the first tunnel holds a
    // pointer to it.
    RecordingTunnelListener listener;
    TestTunnel first;
    TestTunnel second;
};

TEST_F(EngineRegistry, HostNamesInAnyCaseOn443ShareOneEngine) {
    QRTPChannelEngine* a = first.getChannelEngine("AP.example", 443, false);
    QRTPChannelEngine* b = second.getChannelEngine("ap.EXAMPLE", 443, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    // The engine keeps the spelling of the request that created it, and port 443 is left out of
    // the name.
    EXPECT_EQ(a->getName(), "AP.example");
    EXPECT_EQ(a->getUsers(), 2);
    ASSERT_TRUE(ap->received().waitForRequest(0, kRegistryWaitMs));
    // The second request made no connection of its own; it became another user of the first
    // engine.
    EXPECT_EQ(ap->connections().size(), 1u);
    EXPECT_EQ(QRTPTunnel::getChannelEngineCount(), 1);

    // Another port is another engine, named with its port.
    QRTPChannelEngine* c = second.getChannelEngine("ap.example", 4443, false);
    EXPECT_NE(c, a);
    EXPECT_EQ(c->getName(), "ap.example:4443");
    EXPECT_EQ(QRTPTunnel::getChannelEngineCount(), 2);

    first.releaseChannelEngine(a);
    second.releaseChannelEngine(b);
    second.releaseChannelEngine(c);
    // Just what the first tunnel did is listed: port 4443 was opened through the second. Releasing
    // good engines adds no "disconnected".
    EXPECT_EQ(listener.events,
              (std::vector<std::string>{"blocked? AP.example:443", "connected AP.example:443"}));
}

TEST_F(EngineRegistry, AReleasedGoodEngineIsReused) {
    QRTPChannelEngine* engine = first.getChannelEngine("ap.example", 443, false);
    first.releaseChannelEngine(engine);
    // The pointer may still be used without users, because the registry keeps the good engine.
    EXPECT_EQ(engine->getUsers(), 0);
    EXPECT_EQ(QRTPTunnel::getChannelEngineCount(), 1);

    // With check the engine pings first; the Access Point answers and the engine stays good.
    QRTPChannelEngine* again = second.getChannelEngine("ap.example", 443, true);
    EXPECT_EQ(again, engine);
    EXPECT_EQ(again->getUsers(), 1);
    EXPECT_EQ(ap->connections().size(), 1u);
    // A reference added by hand counts like one from getChannelEngine(), so two releases have to
    // follow.
    second.addChannelEngineRef(again);
    EXPECT_EQ(again->getUsers(), 2);
    second.releaseChannelEngine(again);
    second.releaseChannelEngine(again);
}

TEST_F(EngineRegistry, ADeadEngineIsReplacedWhenChecked) {
    QRTPChannelEngine* dead = first.getChannelEngine("ap.example", 443, false);
    Reference<testap::ApConnection> connection = ap->waitForConnection(0, kRegistryWaitMs);
    ASSERT_TRUE(connection);
    connection->close();
    // The engine's thread sees the end of the stream and marks the engine bad.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRegistryWaitMs);
    // The close is noticed on another thread, so the test polls, with a deadline that keeps a
    // missed close from hanging it.
    while (!dead->isBad(false) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(dead->isBad(false));

    // The dead engine still has the first tunnel as user, so it cannot be dropped yet: old and new
    // are registered side by side, which makes 2.
    QRTPChannelEngine* fresh = second.getChannelEngine("ap.example", 443, true);
    EXPECT_NE(fresh, dead);
    EXPECT_TRUE(ap->waitForConnection(1, kRegistryWaitMs));
    EXPECT_EQ(QRTPTunnel::getChannelEngineCount(), 2);

    // Its last user gone, the bad engine leaves the registry at once.
    first.releaseChannelEngine(dead);
    EXPECT_EQ(QRTPTunnel::getChannelEngineCount(), 1);
    EXPECT_EQ(listener.events.back(), "disconnected ap.example:443");
    second.releaseChannelEngine(fresh);
    // The new engine has no users either now, but it is good and stays.
    EXPECT_EQ(QRTPTunnel::getChannelEngineCount(), 1);
}

// Nobody uses the engine when its Access Point goes: the end is named once, then it is removed.
TEST_F(EngineRegistry, AnIdleEngineWhoseConnectionEndsIsNamedOnceAndRemoved) {
    QRTPChannelEngine* idle = first.getChannelEngine("ap.example", 443, false);
    first.releaseChannelEngine(idle);
    // Having no users does not make an engine lost; its connection must have ended.
    EXPECT_TRUE(QRTPTunnel::takeLostChannelEngines().empty()) << "the connection is still up";
    Reference<testap::ApConnection> connection = ap->waitForConnection(0, kRegistryWaitMs);
    ASSERT_TRUE(connection);
    connection->close();

    std::vector<std::pair<std::string, uint16_t>> lost;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRegistryWaitMs);
    // Taking the list also empties it. The loop therefore keeps the first non-empty result, and
    // the call after it must find nothing.
    while (lost.empty() && std::chrono::steady_clock::now() < deadline) {
        lost = QRTPTunnel::takeLostChannelEngines();
        std::this_thread::yield();
    }
    EXPECT_EQ(lost, (std::vector<std::pair<std::string, uint16_t>>{{"ap.example", 443}}));
    EXPECT_TRUE(QRTPTunnel::takeLostChannelEngines().empty()) << "named twice";
    // The count is read after the drain, since the removal may still be under way when the engine
    // is named.
    ChannelEngineReaper::drain();
    EXPECT_EQ(QRTPTunnel::getChannelEngineCount(), 0);
}

TEST_F(EngineRegistry, ABlockedConnectSendsNothing) {
    listener.block = true;
    try {
        first.getChannelEngine("ap.example", 443, false);
        FAIL() << "not blocked";
    } catch (const Ezo& error) {
        // A blocked connect gives the same code as a refused one; the event list tells them apart,
        // because here the question is not followed by "disconnected".
        EXPECT_EQ(error.getCode(), 5030008u);
    }
    EXPECT_EQ(listener.events, std::vector<std::string>{"blocked? ap.example:443"});
    EXPECT_TRUE(ap->connections().empty());
    // A connect that did not happen must leave no entry behind, or later requests would be given a
    // useless engine.
    EXPECT_EQ(QRTPTunnel::getChannelEngineCount(), 0);
}

TEST_F(EngineRegistry, AFailedConnectReportsTheDisconnect) {
    ap->stop();
    try {
        first.getChannelEngine("ap.example", 443, false);
        FAIL() << "connected";
    } catch (const Ezo& error) {
        EXPECT_EQ(error.getCode(), 5030008u);
    }
    // "disconnected" follows the question although "connected" was not reported, so a listener
    // cannot count on the two coming in pairs.
    EXPECT_EQ(listener.events,
              (std::vector<std::string>{"blocked? ap.example:443", "disconnected ap.example:443"}));
}

TEST_F(EngineRegistry, AddingAReferenceToAnUnknownEngineFails) {
    QRTPChannelEngine* engine = first.getChannelEngine("ap.example", 443, false);
    first.releaseChannelEngine(engine);
    // Takes the unused engine out by hand. The pointer then matches no registry entry, and adding
    // a reference must fail with 5030154 instead of reviving it.
    QRTPTunnel::removeChannelEngine(engine);
    EXPECT_EQ(QRTPTunnel::getChannelEngineCount(), 0);
    try {
        first.addChannelEngineRef(engine);
        FAIL() << "accepted";
    } catch (const Ezo& error) {
        EXPECT_EQ(error.getCode(), 5030154u);
    }
}

// Has no tunnel members, unlike EngineRegistry: those would live beyond the inner block, and its
// tunnel would not be the last one.
class RegistryLifetime : public TunnelToTestAp {};

TEST_F(RegistryLifetime, TheLastTunnelStopsEveryEngine) {
    {
        TestTunnel only;
        QRTPChannelEngine* engine = only.getChannelEngine("ap.example", 443, false);
        only.releaseChannelEngine(engine);
        // Good and unused: it stays registered while a tunnel lives.
        EXPECT_EQ(QRTPTunnel::getChannelEngineCount(), 1);
    }
    // The end of the block destroyed the last tunnel, which stops even a good engine that was kept
    // for reuse.
    EXPECT_EQ(QRTPTunnel::getChannelEngineCount(), 0);
    // The engine said goodbye to the Access Point: its connection ended.
    Reference<testap::ApConnection> connection = ap->waitForConnection(0, kRegistryWaitMs);
    // The connection can still be fetched by its index after it has ended, so the check does not
    // depend on timing.
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->waitEnded(kRegistryWaitMs));
}

} // namespace
