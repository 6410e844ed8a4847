// test-label: net
// The request wrapper against a scripted service on loopback, and its paths that never connect.
#include "sysint/QuillonInstance.h"

#include "platform/net/Socket.h"
#include "platform/registry/Registry.h"
#include "quillon/protocol/DnsSuffixRecord.h"
#include "quillon/protocol/HelperProperty.h"

#include "fixtures/log/RecordedLogLines.h"
#include "fixtures/privileged/ScriptedQuillon.h"
#include "fixtures/servers/LoopbackListener.h"

#include "fixtures/network/TestHostNames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = ScriptedQuillon::Bytes;

using testnames::ipv4;

// Drives QuillonInstance against a scripted peer on loopback that keeps the request bytes it
// receives and answers with a code the test picks. The options built here point the client at that
// peer's port and replace the service check and the name lookup, so a test can pretend the service
// is stopped without touching the machine. Checks then look both at what the call returned and at
// what was sent, or at the connection count where nothing may be sent. Records for releaseall live
// in the registry under HELPER_NETWORK_KEY, and the fixture deletes that key after each test. The
// last test uses a bare listener instead, because there the peer must hang up without speaking.
QuillonInstance::Options optionsFor(const ScriptedQuillon& server, bool running = true) {
    QuillonInstance::Options options;
    options.client.port = server.port();
    options.client.retryPeriodMs = 50;
    options.readyWaitMs = 30000;
    options.serviceRunning = [running] { return running; };
    options.serviceInstalled = [] { return true; };
    options.resolver = [](const std::string&, std::vector<uint32_t>& out) {
        out.push_back(ipv4("10.1.2.3"));
        return 0u;
    };
    return options;
}

// The reply repeats the id of the request it answers, which ties the two together; code 0 makes
// the call succeed.
std::vector<Bytes> answerZero(const Bytes& request) {
    return {ScriptedQuillon::reply(ScriptedQuillon::idOf(request), 0)};
}

// The text of a request's string item after the id (suffix requests).
std::string textOf(const Bytes& request) {
    // Seven bytes come before the item and one closes it, so a request shorter than eight bytes
    // must not be passed in.
    return std::string(request.begin() + 7, request.end() - 1);
}

class QuillonInstanceNet : public ::testing::Test {
protected:
    // A record left behind would make a later releaseall send requests where the test expects
    // none.
    void TearDown() override { platform::regDeleteKey(platform::HKEY_LOCAL_MACHINE, HELPER_NETWORK_KEY); }
};

TEST_F(QuillonInstanceNet, AcquireSendsTheResolvedServerAndTakesTheCode) {
    ScriptedQuillon server([](const Bytes& request) {
        return std::vector<Bytes>{
            ScriptedQuillon::reply(ScriptedQuillon::idOf(request), 0xFFFFFFFF, true, 5030160)};
    });
    QuillonInstance instance(optionsFor(server));
    // Starting both at 7 shows that the call itself writes them, even when it fails: winError has
    // to come back as 0.
    uint32_t ezoCode = 7;
    uint32_t winError = 7;
    EXPECT_FALSE(instance.acquire(30000, ipv4("10.9.8.7"), "ap.test", ezoCode, winError));
    EXPECT_EQ(ezoCode, 5030160u);
    EXPECT_EQ(winError, 0u);
    ASSERT_EQ(server.requests().size(), 1u);
    const Bytes request = server.requests()[0];
    EXPECT_EQ(Bytes(request.begin() + 7, request.begin() + 15), (Bytes{3, 2, 1, 10, 7, 8, 9, 10}));
}

TEST_F(QuillonInstanceNet, AStoppedServiceMeansNoConnectionAndFalseWithCodeZero) {
    ScriptedQuillon server(answerZero);
    QuillonInstance instance(optionsFor(server, false));
    uint32_t ezoCode = 7;
    uint32_t winError = 7;
    EXPECT_FALSE(instance.acquire(5000, ipv4("10.9.8.7"), "ap.test", ezoCode, winError));
    EXPECT_EQ(ezoCode, 0u);
    EXPECT_EQ(winError, 0u);
    EXPECT_FALSE(instance.release(5000, 1));
    EXPECT_FALSE(instance.addDnsSuffix(5000, "a.test"));
    EXPECT_FALSE(instance.execute(5000, "true"));
    // The peer was listening all along, so a count of zero means the calls gave up before
    // connecting, not that connecting failed.
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(QuillonInstanceNet, AdministratorModeNeverConnects) {
    ScriptedQuillon server(answerZero);
    QuillonInstance::Options options = optionsFor(server);
    // The service still counts as running here, so the local flag alone must keep the calls below
    // from connecting.
    options.local = true;
    {
        QuillonInstance instance(options);
        EXPECT_FALSE(instance.flush(5000));
        EXPECT_FALSE(instance.execute(5000, "true"));
        EXPECT_FALSE(instance.updateservice(5000, "/usr/bin/quillon", "/x", "/x.sig"));
        EXPECT_FALSE(instance.untilReady(10));
        // Unlike the calls above, releaseall reports success here, also without a connection.
        EXPECT_TRUE(instance.releaseall(0));
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(QuillonInstanceNet, UpdateServiceRunsTheInstalledProgramWithTheNewFileAndItsSignature) {
    ScriptedQuillon server(answerZero);
    QuillonInstance instance(optionsFor(server));
    // A path that is empty or would break out of its quotes asks for nothing.
    EXPECT_FALSE(instance.updateservice(30000, "/usr/bin/quillon", "/opt/new quillon", ""));
    // The quote inside the path would end the quoted argument early and turn -x into an argument
    // of its own.
    EXPECT_FALSE(instance.updateservice(30000, "/usr/bin/quillon", "/opt/new\" -x", "/opt/sig"));
    EXPECT_TRUE(
        instance.updateservice(30000, "/usr/bin/quillon", "/opt/new quillon", "/opt/new quillon.sig"));
    EXPECT_FALSE(instance.execute(30000, ""));
    // An empty suffix needs no request.
    EXPECT_TRUE(instance.removeDnsSuffix(30000, ""));
    // Of the five calls above, only the well-formed upgrade reached the service.
    ASSERT_EQ(server.requests().size(), 1u);
    const Bytes request = server.requests()[0];
    EXPECT_EQ(request[0], 0x45);
    // The command starts at byte 11, not at byte 7 as a suffix does: this request carries four
    // more bytes after the id. The quotes keep a path with a space in one argument.
    EXPECT_EQ(std::string(request.begin() + 11, request.end() - 1),
              "\"/usr/bin/quillon\" --service-upgrade \"/opt/new quillon\" \"/opt/new quillon.sig\"");
}

TEST_F(QuillonInstanceNet, ReleaseAllWithNothingRecordedSucceedsWithoutARequest) {
    ScriptedQuillon server(answerZero);
    // A missing key and an empty key must both count as nothing recorded.
    for (const bool keyMade : {false, true}) {
        platform::HKEY key = nullptr;
        if (keyMade) {
            ASSERT_EQ(platform::regCreateKey(platform::HKEY_LOCAL_MACHINE, HELPER_NETWORK_KEY, &key), 0);
            platform::regCloseKey(key);
        }
        QuillonInstance instance(optionsFor(server));
        EXPECT_TRUE(instance.releaseall(0)) << keyMade;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(QuillonInstanceNet, ReleaseAllSendsTheRecordedSuffixAndAddresses) {
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::regCreateKey(platform::HKEY_LOCAL_MACHINE, HELPER_NETWORK_KEY, &key), 0);
    ASSERT_EQ(helper_dns_suffix_record_write(DnsSuffixRecord{"corp.test", false, ""}), 0);
    // The value's name is the address to release; the numbers 11 and 12 do not appear in the
    // requests expected below.
    platform::regSetDwordValue(key, "10.1.0.5", 11);
    platform::regSetDwordValue(key, "10.1.0.66", 12);

    // The second address cannot be released by the service.
    ScriptedQuillon server([](const Bytes& request) {
        // Byte 7 is the last number of the address only in a 0x44 request; in a suffix request it
        // is the first letter of the text, so the kind is checked first.
        const bool refused = request[0] == 0x44 && request[7] == 66;
        return std::vector<Bytes>{
            ScriptedQuillon::reply(ScriptedQuillon::idOf(request), refused ? 0xFFFFFFFF : 0)};
    });
    {
        QuillonInstance instance(optionsFor(server));
        // One refused release does not turn the result into a failure.
        EXPECT_TRUE(instance.releaseall(0));
    }
    const std::vector<Bytes> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0][0], 0x49);
    EXPECT_EQ(textOf(requests[0]), "corp.test");
    EXPECT_EQ(requests[1], (Bytes{0x44, 0, 8, 0, 0, 0, 2, 5, 0, 1, 10}));
    EXPECT_EQ(requests[2], (Bytes{0x44, 0, 8, 0, 0, 0, 3, 66, 0, 1, 10}));

    // What the service could not release is forgotten; the rest is the service's to delete.
    uint32_t type = 0;
    uint32_t size = 0;
    // With no data buffer the query only tells whether the value exists.
    EXPECT_EQ(platform::regQueryValue(key, "10.1.0.66", &type, nullptr, &size), platform::kRegNotFound);
    // The scripted peer answered 0 but deletes nothing, so this record staying shows that the
    // client leaves it alone.
    EXPECT_EQ(platform::regQueryValue(key, "10.1.0.5", &type, nullptr, &size), platform::kRegSuccess);
    DnsSuffixRecord record;
    EXPECT_TRUE(helper_dns_suffix_record_read("corp.test", record));
    platform::regCloseKey(key);
}

// The service closes the connection at once on a peer outside its client group. Trying again would
// only make every start wait for the end of the ready wait: each link connects once, says why at
// once, and the run's log says it once.
TEST_F(QuillonInstanceNet, AConnectionClosedBeforeTheChallengeIsARefusalAtOnce) {
    LoopbackListener listener;
    std::atomic<int> accepted{0};
    std::thread closer([&listener, &accepted] {
        // The loop ends when accept returns the invalid socket, which happens once the listener is
        // stopped.
        for (int socket; (socket = listener.accept()) != platform::kInvalidSocket;) {
            ++accepted;
            platform::closeSocket(socket);
        }
    });
    QuillonInstance::Options options;
    options.client.port = listener.port();
    options.client.retryPeriodMs = 50;
    // With 50 ms between tries, three seconds leave room for many more connections, so a count of
    // two cannot come from running out of time.
    options.readyWaitMs = 3000;
    options.serviceRunning = [] { return true; };
    RecordedLogLines log;
    for (int start = 0; start < 2; ++start) {
        QuillonInstance instance(options);
        EXPECT_EQ(instance.unavailable(), QuillonInstance::kServiceNoAnswer);
        // A request on the refused link must fail without opening a second connection; the count
        // below would show one.
        EXPECT_FALSE(instance.execute(1000, "true"));
    }
    // Stopping comes before joining, since the thread would otherwise wait in accept forever.
    // After the join the count is final.
    listener.stop();
    closer.join();

    EXPECT_EQ(accepted.load(), 2) << "one connection per link, none again";
    EXPECT_FALSE(log.has(LOG_LEVEL_ERROR, "Initialize service timeout")) << log.all();
    const std::string all = log.all();
    const std::string said = "the service did not accept this program (5030203)";
    ASSERT_NE(all.find(said), std::string::npos) << all;
    // The search starts one character past the first hit, so finding nothing means both starts
    // together logged the line once.
    EXPECT_EQ(all.find(said, all.find(said) + 1), std::string::npos) << all;
}

} // namespace
