// test-label: net
// Unloading configurations whose tunnels run against the in-process test Access Point: the
// log-off of an Access Point's last configuration, the shared reverse tunnel and dynamic tunnel
// pair, the static listeners, the DNS proxy and forwarding, and unloadAllConfigurations.
#include "fixtures/privileged/RecordingQuillon.h"
#include "fixtures/servers/LoopbackListener.h"
#include "fixtures/tunnels/TunnelTestSupport.h"
#include "platform/net/Datagram.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/net/SocketIo.h"
#include "qrtp/dnsproxy/DNSProxy.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/filters/Destination.h"
#include "qrtp/helper/QRTPTunnelHelper.h"
#include "qrtp/reversed/QRTPTunnelReversed.h"
#include "qrtp/tcp/QRTPTunnelTCP.h"
#include "qrtp/udp/QRTPTunnelUDP.h"
#include "session/config/HostRecordDynamic.h"
#include "session/support/ProxyClientUnloadTestSupport.h"
#include "sysint/dns/RegisterDns.h"
#include "testap/relay/ApDestinationTable.h"
#include "testap/relay/ApRelay.h"
#include "testap/services/ApAddressService.h"
#include "testap/services/ApSessionService.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testap::ApAddressService;
using testap::ApSessionService;
using unloadtest::UnloadHarness;

// An upper bound in milliseconds for connects, socket reads and waits on the Access Point, not a
// delay: a passing test goes on as soon as the awaited event happens.
constexpr int kUnloadWaitMs = 60000;
const char* const kUnloadHost = "ap.example";
const uint8_t kUnloadDigest[16] = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,
                                   0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30};

uint32_t loopback() {
    return platform::addressToNetwork(0x7F000001);
}

uint32_t address(uint32_t hostOrder) {
    return platform::addressToNetwork(hostOrder);
}

// A local program's connection to 127.0.0.1:port; kInvalidSocket when it is refused.
int connectLocal(uint16_t port) {
    uint32_t error = 0;
    const int socket = platform::createTcpSocket(error);
    platform::Ipv4Endpoint peer{};
    peer.address = loopback();
    peer.port = platform::portToNetwork(port);
    // A result of 0 means connected. Refusal and timeout both fall through to the close below, so
    // the caller owns a socket only when the result is not kInvalidSocket.
    if (socket != platform::kInvalidSocket && platform::connectWithTimeout(socket, peer, kUnloadWaitMs) == 0)
        return socket;
    platform::closeSocket(socket);
    return platform::kInvalidSocket;
}

bool acceptsConnections(uint16_t port) {
    const int socket = connectLocal(port);
    platform::closeSocket(socket);
    // Closing does not alter the local number, so it still tells whether the connect succeeded.
    // The connection itself is gone by now and leaves nothing open on the listener under test.
    return socket != platform::kInvalidSocket;
}

// True when nothing holds the UDP port on 127.0.0.1 any more.
bool udpPortFree(uint16_t port) {
    uint32_t error = 0;
    const int socket = platform::createUdpSocket(error);
    platform::Ipv4Endpoint local{};
    local.address = loopback();
    local.port = platform::portToNetwork(port);
    // The bind is the probe: it fails while another socket holds the port. The probe socket is
    // closed before returning, so that asking does not itself keep the port taken.
    const bool bound = socket != platform::kInvalidSocket && platform::bindSocket(socket, local) == 0;
    platform::closeSocket(socket);
    return bound;
}

// Sends what it receives back, one connection at a time.
class EchoServer {
public:
    EchoServer() : thread([this] { serve(); }) {}
    ~EchoServer() {
        // The listener has to stop first. The thread leaves serve only when accept returns
        // kInvalidSocket, and join would otherwise wait for a connection that never comes.
        listener.stop();
        thread.join();
    }
    uint16_t port() const { return listener.port(); }

private:
    void serve() {
        for (int socket; (socket = listener.accept()) != platform::kInvalidSocket;) {
            uint8_t buffer[4096];
            uint32_t error = 0;
            while (listener.readable(socket)) {
                const int got = platform::receiveSome(socket, buffer, sizeof buffer, error);
                // Zero bytes means the peer closed and a negative count is an error; either one,
                // or a failed send, ends this connection but not the server, which goes back to
                // accept.
                if (got <= 0 || platform::sendAll(socket, buffer, static_cast<size_t>(got)) != 0)
                    break;
            }
            platform::closeSocket(socket);
        }
    }

    // Declared before the thread because members are constructed in this order, and the thread
    // uses the listener as soon as it starts.
    LoopbackListener listener;
    std::thread thread;
};

// Runs a real ProxyClient, owned by the harness, against an in-process Access Point with relay,
// session and address services. Tests put records, tunnels and configurations into the client
// through the helpers below, unload them, and then look at both ends: the client's state and
// sockets on one side, the session log and address leases on the other.
class UnloadNet : public tunneltest::TunnelToTestAp {
protected:
    void SetUp() override {
        TunnelToTestAp::SetUp();
        std::string why;
        platform::Ipv4Endpoint target{};
        target.address = loopback();
        target.port = platform::portToNetwork(echo.port());
        // The Access Point resolves the name echo.example with port 7 to wherever the echo server
        // really listens. addStatic asks for the same name and port, so the two places must agree.
        ASSERT_TRUE(table->add({1, "echo.example", 7, target}, why)) << why;
        // Whatever Access Point the base class set up is replaced, because the tests need one
        // built with these three services. The table and the session log are shared with it, so
        // tests can read the log while it runs.
        ap.reset();
        testap::TestAccessPoint::Config config;
        config.certificateChainFile = server.chainFile;
        config.keyFile = server.keyFile;
        config.services.push_back(testap::ApRelay::factory(table));
        config.services.push_back(ApSessionService::factory(session));
        config.services.push_back(addresses.factory());
        ap = std::make_unique<testap::TestAccessPoint>(config);
        ap->start();
        // The new Access Point has its own port, and the shared resolved port has to follow it
        // before any tunnel of this fixture connects.
        tunneltest::resolvedPort() = ap->port();
        harness = std::make_unique<UnloadHarness>();
        // The certificate dialog checks the chain itself; the test authority is trusted.
        harness->app.desktopDialogs.onCertValidation = [](const std::string&) { return dialog_result::kOk; };
    }

    void TearDown() override {
        // The client goes first, while the Access Point still runs, so its tunnels shut down
        // against a live peer. The probe's engines follow, then the probe, and the Access Point
        // comes after all its users.
        harness.reset();
        // Balances the getChannelEngine calls of liveEngine, one release for each engine it
        // recorded.
        for (QRTPChannelEngine* engine : probeEngines)
            probe->releaseChannelEngine(engine);
        probe.release();
        ap.reset(); // its connections use the services
        TunnelToTestAp::TearDown();
    }

    ProxyClient& client() { return *harness->client; }

    // The listeners a build gives a tunnel.
    void listen(QRTPTunnel& tunnel) {
        tunnel.setAlertListener(&client());
        tunnel.setAuthListener(&client());
        tunnel.setClientCertListener(&client());
        tunnel.setQRTPTunnelListener(&client());
    }

    // The Access Point's record: tunnels connect only to loaded Access Points.
    std::shared_ptr<ServerEntry> addEntry(uint32_t users, bool logOffOnUnload) {
        // The user count is set directly instead of growing with each load, so a test passes the
        // number of configurations it is going to add for this Access Point.
        std::shared_ptr<ServerEntry> entry =
            ProxyClientTestAccess::addServerEntry(client(), kUnloadHost, ap->port(), users);
        if (!logOffOnUnload)
            entry->clear(ServerEntry::kLogOffOnUnload);
        return entry;
    }

    // The record with a running helper tunnel.
    std::shared_ptr<ServerEntry> addAccessPoint(uint32_t users, bool logOffOnUnload) {
        std::shared_ptr<ServerEntry> entry = addEntry(users, logOffOnUnload);
        // The record holds the helper. A test that wants to look at it after the record is gone
        // takes its own reference first.
        entry->helper = new QRTPTunnelHelper(kUnloadHost, ap->port(), kUnloadDigest);
        listen(*entry->helper);
        EXPECT_TRUE(entry->helper->start());
        return entry;
    }

    // A connected engine of the Access Point that the test holds a user of.
    QRTPChannelEngine* liveEngine() {
        QRTPChannelEngine* engine = probe->getChannelEngine(kUnloadHost, ap->port(), false);
        probeEngines.push_back(engine);
        return engine;
    }

    // The LOGOFF records the Access Point got: an SSO answer sent after everything else on the
    // engine is handled after them.
    size_t logoffsBeforeMarker(QRTPChannelEngine* engine) {
        const uint8_t marker[1] = {0};
        engine->sendSSOResponse(marker, sizeof marker);
        // The count is cumulative over the test: the first call waits for one answer in the log, a
        // second call would wait for two. Without the wait, a LOGOFF still on its way would be
        // missed and a count of 0 would prove nothing.
        EXPECT_TRUE(session->waitForSsoAnswers(++markers, kUnloadWaitMs));
        return session->logoffs();
    }

    // A static tunnel (QRTPTunnelTCP or QRTPTunnelUDP) of the configuration to the echo target.
    template <typename Tunnel> Reference<Tunnel> addStatic(ConfigCache& configuration) {
        // Local port 0 lets the system pick a free port, so tests do not collide. They learn the
        // real one from getLocalPort after the start.
        Reference<Tunnel> tunnel(new Tunnel(kUnloadHost, ap->port(), "echo.example", 7, loopback(), 0));
        listen(*tunnel);
        EXPECT_TRUE(tunnel->start());
        // The configuration and the caller each hold a reference, so a test can still ask the
        // tunnel for its port while the unload acts on the configuration's list.
        configuration.tunnels.push_back(Reference<QRTPTunnel>(tunnel));
        return tunnel;
    }

    // The client takes over the pair, and the returned reference is good only while the client
    // keeps it. Tests therefore copy the local ports before the unload that drops the pair. The
    // user count is not touched here; addRange raises it.
    DynamicTunnelPair& addPair(const std::string& host) {
        auto pair = std::make_unique<DynamicTunnelPair>();
        pair->host = host;
        pair->port = ap->port();
        pair->tcp = new QRTPTunnelTCP(host, ap->port(), loopback(), 0);
        pair->udp = new QRTPTunnelUDP(host, ap->port(), loopback(), 0);
        listen(*pair->tcp);
        listen(*pair->udp);
        EXPECT_TRUE(pair->tcp->start());
        EXPECT_TRUE(pair->udp->start());
        return ProxyClientTestAccess::addTunnelPair(client(), std::move(pair));
    }

    // A dynamic resource of the configuration served by the pair, 10.x.0.0-10.x.0.255 port 80.
    void addRange(ConfigCache& configuration, DynamicTunnelPair& pair, uint32_t protocol, uint8_t x,
                  const std::string& id) {
        auto record = std::make_unique<HostRecordDynamic>();
        record->protocol = protocol;
        record->resourceId = id;
        record->ipFrom = address(0x0A000000u | static_cast<uint32_t>(x) << 16);
        record->ipTo = address(0x0A0000FFu | static_cast<uint32_t>(x) << 16);
        record->portFrom = 80;
        record->portTo = 80;
        CountedPtr<Destination> destination(
            new Destination(record->ipFrom, record->ipTo, record->portFrom, record->portTo, id, false));
        if (protocol == HostRecord::Tcp)
            pair.tcp->addDestination(destination);
        else
            pair.udp->addDestination(destination);
        // Counts resources, not configurations: one configuration with a TCP and a UDP range adds
        // two users. The unload has to take off as many as the configuration has resources on the
        // pair.
        ++pair.users;
        configuration.resources.push_back(std::move(record));
    }

    // Looks the range up in the tunnel of the given protocol, using the same bounds as addRange.
    // The same x may be served over TCP and not over UDP, so each protocol is asked separately.
    static bool servesRange(DynamicTunnelPair& pair, uint32_t protocol, uint8_t x) {
        const uint32_t from = address(0x0A000000u | static_cast<uint32_t>(x) << 16);
        const uint32_t to = address(0x0A0000FFu | static_cast<uint32_t>(x) << 16);
        return protocol == HostRecord::Tcp ? !pair.tcp->findOverlappingDestination(from, to, 80, 80).isNull()
                                           : !pair.udp->findOverlappingDestination(from, to, 80, 80).isNull();
    }

    // A reverse tunnel that holds an address of the Access Point's pool.
    Reference<QRTPTunnelReversed> acquireAddress() {
        Reference<QRTPTunnelReversed> tunnel(
            new QRTPTunnelReversed(kUnloadHost, ap->port(), kUnloadDigest, quillon.factory()));
        listen(*tunnel);
        // The client is attached as accept listener and for the acquired address before the tunnel
        // starts, so it is in place when the Access Point hands out the address. A result of 0
        // below means the address was obtained.
        tunnel->setAcceptListener(&client());
        client().bindAcquiredAddress(*tunnel);
        EXPECT_TRUE(tunnel->start());
        EXPECT_EQ(tunnel->acquireAddress(kUnloadWaitMs), 0);
        return tunnel;
    }

    EchoServer echo;
    std::shared_ptr<testap::ApDestinationTable> table = std::make_shared<testap::ApDestinationTable>();
    std::shared_ptr<ApSessionService::Log> session = std::make_shared<ApSessionService::Log>();
    // The Access Point belongs to the base class, whose members are destroyed after these.
    // TearDown must therefore reset it explicitly, or it would outlive this service.
    ApAddressService addresses;
    RecordingQuillon quillon;
    std::unique_ptr<UnloadHarness> harness;
    Reference<tunneltest::TestTunnel> probe{new tunneltest::TestTunnel};
    std::vector<QRTPChannelEngine*> probeEngines;
    // SSO answers sent so far by logoffsBeforeMarker.
    size_t markers = 0;
};

// One row of the log-off test. The expected count also decides whether the record must end up
// blocked, since the test expects kBlocked exactly when one LOGOFF is sent.
struct LogOffCase {
    const char* name;
    uint32_t configurations;
    bool logOffOnUnload;
    size_t expectedLogoffs;
};

class UnloadLogOff : public UnloadNet, public testing::WithParamInterface<LogOffCase> {};

TEST_P(UnloadLogOff, OnlyTheLastConfigurationOfALoggingOffAccessPointSendsIt) {
    const LogOffCase& param = GetParam();
    std::shared_ptr<ServerEntry> entry = addAccessPoint(param.configurations, param.logOffOnUnload);
    // Kept so that the started flag can still be read after the last unload has removed the record
    // from the client.
    const Reference<QRTPTunnelHelper> helper = entry->helper;
    std::vector<CountedPtr<ConfigCache>> loaded;
    for (uint32_t i = 0; i < param.configurations; ++i)
        loaded.push_back(harness->add(kUnloadHost, ap->port()));
    // Taken before the unload, so that an engine remains to carry the marker after the client has
    // let go of its own tunnels.
    QRTPChannelEngine* engine = liveEngine();
    ASSERT_NE(engine, nullptr);

    ASSERT_TRUE(client().unloadConfiguration(loaded.front()->handle));

    EXPECT_EQ(logoffsBeforeMarker(engine), param.expectedLogoffs);
    // With one configuration the users drop from 1 to 0, the record leaves the client and the
    // helper stops. With two they drop to 1, and both the record and the helper stay.
    const bool last = param.configurations == 1;
    EXPECT_EQ(ProxyClientTestAccess::serverEntryCount(client()), last ? 0u : 1u);
    EXPECT_EQ(entry->users, param.configurations - 1);
    EXPECT_EQ(helper->testFlags(QRTPTunnelHelper::SESSION_HELPER_STARTED) != 0, !last);
    EXPECT_EQ(entry->has(ServerEntry::kBlocked), param.expectedLogoffs == 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnloadLogOff,
                         testing::Values(LogOffCase{"LastWithLogOff", 1, true, 1},
                                         LogOffCase{"LastLoadedWithoutTheUser", 1, false, 0},
                                         LogOffCase{"OneOfTwo", 2, true, 0}),
                         [](const testing::TestParamInfo<LogOffCase>& info) { return info.param.name; });

// The tunnel's end must depend on which configurations use it, not on its reference count: the two
// extra references here live through both unloads, so a stop that waited for the last reference
// would never come.
TEST_F(UnloadNet, SharedReverseTunnelStopsWithTheLastConfigurationDespiteQueuedReferences) {
    addEntry(2, false);
    Reference<QRTPTunnelReversed> tunnel = acquireAddress();
    ASSERT_TRUE(
        addresses.waitForLeases([](const auto& leases) { return leases.size() == 1; }, kUnloadWaitMs));
    CountedPtr<ConfigCache> first = harness->add(kUnloadHost, ap->port());
    CountedPtr<ConfigCache> second = harness->add(kUnloadHost, ap->port());
    first->reverseTunnel = tunnel;
    second->reverseTunnel = tunnel;
    // What the driver's rule and a queued prompt or alert would hold.
    Reference<QRTPTunnelReversed> driverRule = tunnel;
    Reference<QRTPTunnelReversed> queuedMessage = tunnel;
    // From here only the two configurations and the two extra references hold the tunnel, so the
    // fixture's own variable does not blur the result.
    tunnel.release();

    ASSERT_TRUE(client().unloadConfiguration(first->handle));

    // The single call was made when the address was acquired. A second one at this point would
    // mean that the first unload had already released it.
    EXPECT_EQ(quillon.calls().size(), 1u) << "the address was given back";
    EXPECT_EQ(addresses.leases().size(), 1u);
    EXPECT_TRUE(harness->driverCalls("removeTunnel").empty());

    ASSERT_TRUE(client().unloadConfiguration(second->handle));

    const std::vector<RecordingQuillon::Call> calls = quillon.calls();
    ASSERT_EQ(calls.size(), 2u);
    // The second recorded call must be the release, and the lease has to disappear at the Access
    // Point too. That happens across the connection, so it is awaited below instead of read at
    // once.
    EXPECT_EQ(calls[1].kind, RecordingQuillon::Call::Release);
    EXPECT_EQ(harness->driverCalls("removeTunnel").size(), 1u);
    EXPECT_TRUE(addresses.waitForLeases([](const auto& leases) { return leases.empty(); }, kUnloadWaitMs));
    EXPECT_FALSE(second->reverseTunnel);
}

TEST_F(UnloadNet, DynamicPairLosesOnlyTheRangesOfTheUnloadedConfigurationAndStopsWithTheLast) {
    DynamicTunnelPair& pair = addPair(kUnloadHost);
    // Read while the pair exists; the last unload removes it, and only the numbers are left for
    // probing the closed ports.
    const uint16_t tcpPort = pair.tcp->getLocalPort();
    const uint16_t udpPort = pair.udp->getLocalPort();
    CountedPtr<ConfigCache> first = harness->add(kUnloadHost, ap->port());
    addRange(*first, pair, HostRecord::Tcp, 1, "web-a");
    addRange(*first, pair, HostRecord::Udp, 1, "dns-a");
    // The pair is found without regard to the case of the host.
    CountedPtr<ConfigCache> second = harness->add("AP.Example", ap->port());
    addRange(*second, pair, HostRecord::Tcp, 2, "web-b");

    ASSERT_TRUE(client().unloadConfiguration(first->handle));

    ASSERT_EQ(ProxyClientTestAccess::tunnelPairCount(client()), 1u);
    // Three ranges were added, two by the first configuration and one by the second, so 3 - 2
    // leaves 1. The pair stays because of web-b, and its TCP listener must still accept.
    EXPECT_EQ(pair.users, 1u);
    EXPECT_FALSE(servesRange(pair, HostRecord::Tcp, 1));
    EXPECT_FALSE(servesRange(pair, HostRecord::Udp, 1));
    EXPECT_TRUE(servesRange(pair, HostRecord::Tcp, 2));
    EXPECT_TRUE(first->resources.empty());
    EXPECT_TRUE(acceptsConnections(tcpPort));

    ASSERT_TRUE(client().unloadConfiguration(second->handle));

    EXPECT_EQ(ProxyClientTestAccess::tunnelPairCount(client()), 0u);
    // The pair is gone, so only the saved ports are used. TCP is probed by connecting; UDP has no
    // connection to refuse, so it is probed by binding the port.
    EXPECT_FALSE(acceptsConnections(tcpPort));
    EXPECT_TRUE(udpPortFree(udpPort));
}

TEST_F(UnloadNet, StaticListenersCloseAndTheirTrafficStaysInTheTotals) {
    addEntry(1, false);
    CountedPtr<ConfigCache> loaded = harness->add(kUnloadHost, ap->port());
    Reference<QRTPTunnelTCP> tcp = addStatic<QRTPTunnelTCP>(*loaded);
    Reference<QRTPTunnelUDP> udp = addStatic<QRTPTunnelUDP>(*loaded);
    const uint16_t tcpPort = tcp->getLocalPort();
    const uint16_t udpPort = udp->getLocalPort();
    const std::string text = "through the tunnel and back";
    const int local = connectLocal(tcpPort);
    ASSERT_NE(local, platform::kInvalidSocket);
    ASSERT_EQ(platform::sendAll(local, text.data(), text.size()), 0u);
    std::string echoed;
    // TCP may return the text in several pieces, so reading goes on until all 27 bytes are back.
    // Each read waits for data first, which turns a lost echo into a failure instead of a hang.
    while (echoed.size() < text.size()) {
        char buffer[256];
        uint32_t error = 0;
        ASSERT_EQ(platform::waitReadable(local, kUnloadWaitMs, nullptr, error), platform::WaitResult::Ready);
        const int got = platform::receiveSome(local, buffer, sizeof buffer, error);
        ASSERT_GT(got, 0);
        echoed.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_EQ(echoed, text);
    platform::closeSocket(local);

    ASSERT_TRUE(client().unloadConfiguration(loaded->handle));

    EXPECT_FALSE(acceptsConnections(tcpPort));
    EXPECT_TRUE(udpPortFree(udpPort));
    TrafficCounters total;
    client().collectStatistics(total);
    // The tunnels have left the configuration, so these bytes must come from what the client kept
    // at the unload. A lower bound is used because the totals may hold more than this one payload.
    EXPECT_GE(total.getBytesSent(), text.size());
    EXPECT_GE(total.getBytesReceived(), text.size());
}

TEST_F(UnloadNet, LastForwardingConfigurationStopsTheDnsProxyAndTheNameRegistration) {
    client().createDnsProxy(true, true);
    // Holding a reference lets the lookups be checked after each unload, even once the client has
    // dropped the proxy.
    Reference<DNSProxy> proxy = ProxyClientTestAccess::dnsProxy(client());
    ASSERT_TRUE(proxy);
    const uint16_t proxyPort = proxy->getLocalPort();
    proxy->addLocalLookup("intranet.corp", address(0x0A000001));
    proxy->addLocalLookup("mail.corp", address(0x0A000002));
    ProxyClientTestAccess::setNameRegistration(client(), std::make_unique<RegisterDns>());
    // Set by hand because the configurations below are added without a load that would count them.
    // The 2 stands for one configuration with DNS forwarding and one with WINS forwarding; either
    // flag makes it a user.
    ProxyClientTestAccess::setForwardingUsers(client(), 2);
    CountedPtr<ConfigCache> first = harness->add(kUnloadHost, ap->port());
    first->dnsForwarding = true;
    first->localLookups.push_back({"intranet.corp", address(0x0A000001)});
    first->localLookups.push_back({"mail.corp", address(0x0A000002)});
    // A name that another loaded configuration lists keeps its answer.
    CountedPtr<ConfigCache> second = harness->add(kUnloadHost, ap->port());
    second->winsForwarding = true;
    second->localLookups.push_back({"mail.corp", address(0x0A000002)});

    ASSERT_TRUE(client().unloadConfiguration(first->handle));

    uint32_t found = 0;
    // Only the first configuration listed intranet.corp, so that name goes. With users down from 2
    // to 1, the proxy, the registration and the driver's proxy addresses must all stay.
    EXPECT_FALSE(proxy->matchLocalLookup("intranet.corp", &found));
    EXPECT_TRUE(proxy->matchLocalLookup("mail.corp", &found));
    EXPECT_EQ(ProxyClientTestAccess::forwardingUsers(client()), 1u);
    EXPECT_TRUE(ProxyClientTestAccess::dnsProxy(client()));
    EXPECT_NE(ProxyClientTestAccess::nameRegistration(client()), nullptr);
    EXPECT_TRUE(harness->driverCalls("clearDnsProxyAddress").empty());

    ASSERT_TRUE(client().unloadConfiguration(second->handle));

    EXPECT_EQ(ProxyClientTestAccess::forwardingUsers(client()), 0u);
    EXPECT_FALSE(ProxyClientTestAccess::dnsProxy(client()));
    EXPECT_EQ(ProxyClientTestAccess::nameRegistration(client()), nullptr);
    EXPECT_EQ(harness->driverCalls("clear"),
              (std::vector<std::string>{"clearDnsProxyAddress", "clearNetbiosProxyAddress"}));
    // The test still holds the proxy, so a free port shows that it was stopped, not merely
    // destroyed.
    EXPECT_TRUE(udpPortFree(proxyPort));
}

TEST_F(UnloadNet, UnloadAllStopsEveryTunnelTheDnsProxyAndTheDriver) {
    // No log-off is wanted here, but the helper runs, so the teardown also meets a live session to
    // the Access Point.
    addAccessPoint(2, false);
    client().createDnsProxy(true, true);
    const uint16_t proxyPort = ProxyClientTestAccess::dnsProxy(client())->getLocalPort();
    DynamicTunnelPair& pair = addPair(kUnloadHost);
    const uint16_t pairPort = pair.tcp->getLocalPort();
    CountedPtr<ConfigCache> first = harness->add(kUnloadHost, ap->port());
    addRange(*first, pair, HostRecord::Tcp, 1, "web-a");
    // The temporary reference ends with this statement, which leaves the tunnel to the
    // configuration alone.
    const uint16_t staticPort = addStatic<QRTPTunnelTCP>(*first)->getLocalPort();
    CountedPtr<ConfigCache> second = harness->add(kUnloadHost, ap->port());
    addRange(*second, pair, HostRecord::Udp, 2, "dns-b");

    client().unloadAllConfigurations(true, true);

    // One call must empty the configurations, pairs and records and drop the proxy and the driver
    // controller. The port probes then confirm that the sockets closed as well and not just the
    // bookkeeping.
    EXPECT_TRUE(ProxyClientTestAccess::configurations(client()).empty());
    EXPECT_EQ(ProxyClientTestAccess::tunnelPairCount(client()), 0u);
    EXPECT_EQ(ProxyClientTestAccess::serverEntryCount(client()), 0u);
    EXPECT_FALSE(ProxyClientTestAccess::dnsProxy(client()));
    EXPECT_EQ(ProxyClientTestAccess::driverController(client()), nullptr);
    EXPECT_FALSE(acceptsConnections(pairPort));
    EXPECT_FALSE(acceptsConnections(staticPort));
    EXPECT_TRUE(udpPortFree(proxyPort));
}

TEST_F(UnloadNet, DestructorStopsHelpersPairsAndTheDnsProxy) {
    // The extra reference outlives the client, so the helper's flag can be read after the
    // destructor has run.
    const Reference<QRTPTunnelHelper> helper = addAccessPoint(1, true)->helper;
    client().createDnsProxy(false, false);
    const uint16_t proxyPort = ProxyClientTestAccess::dnsProxy(client())->getLocalPort();
    DynamicTunnelPair& pair = addPair(kUnloadHost);
    const uint16_t pairPort = pair.tcp->getLocalPort();
    CountedPtr<ConfigCache> loaded = harness->add(kUnloadHost, ap->port());
    addRange(*loaded, pair, HostRecord::Tcp, 1, "web-a");

    // Destroys only the client. The harness and its fake application stay, which is what allows
    // the tray icon to be checked afterwards.
    harness->client.reset();

    EXPECT_EQ(helper->testFlags(QRTPTunnelHelper::SESSION_HELPER_STARTED), 0u);
    EXPECT_FALSE(acceptsConnections(pairPort));
    EXPECT_TRUE(udpPortFree(proxyPort));
    EXPECT_TRUE(harness->app.trayIcon.wasRemoved());
}

} // namespace
