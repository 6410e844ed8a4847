// test-label: net
// A second instance hands its link to the running one: the outcome it returns, what it opens of
// the reply, and how it treats answers out of form and other senders.
#include "base/ezo/Ezo.h"
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "platform/net/EventWaker.h"
#include "session/SessionErrors.h"
#include "session/loader/LinkHandOff.h"
#include "session/loader/LoaderPortFile.h"
#include "session/support/LoaderTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using loadertest::replyBytes;

// A complete acknowledgement. Its length counts as well: the same four bytes with a fifth behind
// them are refused in the AckOfFiveBytes case.
const std::vector<uint8_t> kAckBytes = {0x07, 0x00, 0x01, 0x20};

// A stand-in for the running instance that answers as a test scripts it.
class ScriptedServer {
public:
    ScriptedServer() : fd(loadertest::boundLoopbackUdp(0)), port(loadertest::boundPort(fd)) {}
    // A test that closes the socket itself must store -1 or another descriptor in fd. Otherwise
    // the number is closed a second time here, when it may already belong to something else.
    ~ScriptedServer() {
        if (fd >= 0)
            close(fd);
    }

    // Waits for the request and keeps its sender.
    std::vector<uint8_t> receive() {
        // The wait is bounded, so a request that does not come gives an empty vector and a failed
        // check, not a test that hangs.
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, loadertest::kGuardMs) != 1)
            return {};
        std::vector<uint8_t> bytes(1024);
        // Has to hold the size of the address buffer before the call, because recvfrom reads it
        // and then overwrites it with the size used.
        socklen_t size = sizeof client;
        const ssize_t got =
            recvfrom(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&client), &size);
        // An error gives -1, which would turn into a huge size if it were converted unchecked.
        bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return bytes;
    }
    // Needs an earlier receive, which stores the address to send to. With another socket in from,
    // the datagram goes to the same client but comes from a different sender.
    void answer(const std::vector<uint8_t>& bytes, int from = -1) {
        sendto(from < 0 ? fd : from, bytes.data(), bytes.size(), 0,
               reinterpret_cast<const sockaddr*>(&client), sizeof client);
    }

    // Must stay declared before port: members are initialised in this order, and port is read from
    // the socket.
    int fd;
    uint16_t port;
    sockaddr_in client{};
};

class LinkHandOff : public testing::Test {
protected:
    // Settings for a hand-off to a server on this machine. The tests that pass port 0 name a port
    // file as well, from which the hand-off then has to learn the port.
    LinkHandOffSettings settingsFor(uint16_t port) {
        LinkHandOffSettings settings;
        settings.serverPort = port;
        settings.serverToken = loadertest::kToken;
        // Records the address instead of opening it. The function refers to the fixture, which
        // outlives the settings made in its tests.
        settings.openUrl = [this](const std::string& url) { opened.push_back(url); };
        return settings;
    }

    loadertest::RecordingController controller;
    std::vector<std::string> opened;
};

TEST_F(LinkHandOff, RunningInstanceLoadsTheLinkAndItsRedirectIsOpened) {
    controller.onLoad = [](const loadertest::LoadCall&, std::string& url, std::string&) {
        url = "https://ap.example/welcome";
        return 7u;
    };
    loadertest::RunningLoader loader(controller);
    // The handle 7 given by the controller does not come through: success is reported as 0
    // whatever the handle was.
    EXPECT_EQ(sendLinkToRunningInstance("ap.example", 8443, "corp", settingsFor(loader.udpPort())), 0);
    ASSERT_EQ(controller.loads().size(), 1u);
    EXPECT_EQ(controller.loads()[0].host, "ap.example");
    EXPECT_EQ(controller.loads()[0].port, 8443);
    EXPECT_EQ(controller.loads()[0].name, "corp");
    EXPECT_FALSE(controller.loads()[0].hasCookies);
    EXPECT_EQ(opened, std::vector<std::string>{"https://ap.example/welcome"});
}

TEST_F(LinkHandOff, EmptyRedirectOpensNothing) {
    loadertest::RunningLoader loader(controller);
    EXPECT_EQ(sendLinkToRunningInstance("ap", 443, "corp", settingsFor(loader.udpPort())), 0);
    EXPECT_TRUE(opened.empty());
}

struct RedirectCase {
    const char* url;
    bool opened;
};

// Lets GoogleTest print the address of a failing case, which also is the one way to tell these
// cases apart, as they have no names.
std::ostream& operator<<(std::ostream& out, const RedirectCase& c) {
    return out << c.url;
}

class RedirectSchemes : public LinkHandOff, public testing::WithParamInterface<RedirectCase> {};

TEST_P(RedirectSchemes, OnlyWebAddressesAreOpened) {
    const std::string url = GetParam().url;
    controller.onLoad = [url](const loadertest::LoadCall&, std::string& redirect, std::string&) {
        redirect = url;
        return 7u;
    };
    loadertest::RunningLoader loader(controller);
    // An address that is not opened does not turn the hand-off into a failure: the configuration
    // was loaded, so the result stays 0.
    EXPECT_EQ(sendLinkToRunningInstance("ap", 443, "corp", settingsFor(loader.udpPort())), 0);
    EXPECT_EQ(opened.size(), GetParam().opened ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Loader, RedirectSchemes,
                         testing::Values(RedirectCase{"http://ap/", true}, RedirectCase{"HTTPS://AP/x", true},
                                         RedirectCase{"file:///etc/passwd", false},
                                         RedirectCase{"/usr/bin/xterm", false},
                                         RedirectCase{"javascript:alert(1)", false},
                                         RedirectCase{"smb://share/x", false},
                                         RedirectCase{"https:/x", false}, RedirectCase{"httpsx://ap", false},
                                         RedirectCase{"https://ap/ -e sh", false}));

TEST_F(LinkHandOff, ServerFailureCodeIsTheResult) {
    // The return type is spelled out because a body that just throws would otherwise be deduced as
    // returning void.
    controller.onLoad = [](const loadertest::LoadCall&, std::string&, std::string&) -> uint32_t {
        throw Ezo(session::kInvalidProxyFormat);
    };
    loadertest::RunningLoader loader(controller);
    EXPECT_EQ(sendLinkToRunningInstance("ap", 443, "corp", settingsFor(loader.udpPort())),
              static_cast<int>(session::kInvalidProxyFormat));
}

// A link takes 12 bytes besides host and name, as the request bytes in GiveTheirOutcome show: 18
// for "ap" and "corp". A host of 400 and a name of 100 make 512 and are refused, a name of 99
// makes 511 and passes. The token is not part of this count.
TEST_F(LinkHandOff, LinkBeyond511BytesIsNotSent) {
    loadertest::RunningLoader loader(controller);
    EXPECT_EQ(sendLinkToRunningInstance(std::string(400, 'h').c_str(), 443, std::string(100, 'c').c_str(),
                                        settingsFor(loader.udpPort())),
              static_cast<int>(session::kLinkTooLong));
    EXPECT_EQ(sendLinkToRunningInstance(std::string(400, 'h').c_str(), 443, std::string(99, 'c').c_str(),
                                        settingsFor(loader.udpPort())),
              0);
    // The one load is that of the second link; the first was stopped before it reached the loader.
    EXPECT_EQ(controller.loads().size(), 1u);
}

TEST_F(LinkHandOff, NothingListeningIsNotSentTo) {
    // Binding a socket and closing it again yields a port on which nothing listens.
    ScriptedServer gone;
    const uint16_t port = gone.port;
    close(gone.fd);
    // A fresh, unbound socket takes the place of the closed one, so that the destructor has a
    // descriptor of its own to close.
    gone.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    LinkHandOffSettings settings = settingsFor(port);
    settings.ackTimeoutMs = 300;
    // A port without a listener is told apart from a server that keeps silent, which gives
    // kLinkNoAck.
    EXPECT_EQ(sendLinkToRunningInstance("ap", 443, "corp", settings),
              static_cast<int>(session::kLinkNotSent));
}

TEST_F(LinkHandOff, LinkSentBeforeTheFirstInstanceListensIsTakenOnceItDoes) {
    ScopedAmbrelRoot root;
    const std::string portFile = root.path() + "/" + loader::kPortFileName;
    LinkHandOffSettings settings = settingsFor(0);
    settings.portFile = portFile;
    // Has to exist before the hand-off starts, or the line could be logged before anyone looks for
    // it.
    loadertest::LogLineWaiter looking("does not listen yet");
    // The settings are captured by reference. They are declared before the future, whose
    // destructor waits for the thread, so they stay alive even if an assertion leaves the test
    // early.
    std::future<int> result = std::async(
        std::launch::async, [&settings] { return sendLinkToRunningInstance("ap", 443, "early", settings); });
    // The loader is started after the hand-off has looked and found nobody; starting it sooner
    // could let the test pass without the late start it is about.
    ASSERT_TRUE(looking.wait());
    LoaderSettings loaderSettings = loadertest::freePorts();
    // The same path on both sides: the running loader announces its port there and the hand-off
    // finds it.
    loaderSettings.portFile = portFile;
    loadertest::RunningLoader loader(controller, loaderSettings);
    EXPECT_EQ(result.get(), 0);
    ASSERT_EQ(controller.loads().size(), 1u);
    EXPECT_EQ(controller.loads()[0].name, "early");
}

TEST_F(LinkHandOff, PortFileNamesTheLoaderWhileItRuns) {
    ScopedAmbrelRoot root;
    const std::string portFile = root.path() + "/" + loader::kPortFileName;
    {
        LoaderSettings loaderSettings = loadertest::freePorts();
        loaderSettings.portFile = portFile;
        loadertest::RunningLoader loader(controller, loaderSettings);
        const std::optional<loader::PortFileEntry> entry = loader::readPortFile(portFile);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->port, loader.udpPort());
        EXPECT_EQ(entry->token, loader.token());
        struct stat status {};
        // Looks at the path itself without following a link, so the mode checked is that of the
        // file the loader made.
        ASSERT_EQ(lstat(portFile.c_str(), &status), 0);
        // The mask keeps the permission bits and drops the file type. The file carries the token,
        // so its owner alone may read or write it.
        EXPECT_EQ(status.st_mode & 07777, 0600u);
    }
    // The loader went out of scope with the block above, and its entry must be gone with it, or a
    // later instance would send its link to a port nobody serves.
    EXPECT_FALSE(loader::readPortFile(portFile).has_value());
}

struct PortFileCase {
    const char* name;
    const char* contents;
    mode_t mode;
    bool valid;
};

class PortFiles : public testing::TestWithParam<PortFileCase> {};

// Writes the file by hand, contents and mode separately, and asks only whether it is accepted. The
// cases vary one thing at a time, so each refusal has a single cause.
TEST_P(PortFiles, OnlyAPortAndATokenInAFileOfOurOwnCount) {
    ScopedAmbrelRoot root;
    const std::string path = root.path() + "/port";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    const std::string contents = GetParam().contents;
    ASSERT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    // The mode given to open is reduced by the process's umask. With a umask of 022, a mode of
    // 0622 would end up as 0600 and the case would test nothing; fchmod sets it exactly.
    ASSERT_EQ(fchmod(fd, GetParam().mode), 0);
    close(fd);
    EXPECT_EQ(loader::readPortFile(path).has_value(), GetParam().valid);
}

// Accepted are a port from 1 to 65535, a blank and 32 lower-case hex digits, with or without one
// newline at the end. ShortToken has 30 digits, and Trailing has one character after the newline.
// The last two cases have valid contents and fail on the mode alone.
INSTANTIATE_TEST_SUITE_P(
    Loader, PortFiles,
    testing::Values(PortFileCase{"Port", "11240 00112233445566778899aabbccddeeff\n", 0600, true},
                    PortFileCase{"WithoutNewline", "65535 00112233445566778899aabbccddeeff", 0600, true},
                    PortFileCase{"PortAlone", "11240\n", 0600, false},
                    PortFileCase{"ShortToken", "11240 00112233445566778899aabbccddee", 0600, false},
                    PortFileCase{"UpperCase", "11240 00112233445566778899AABBCCDDEEFF\n", 0600, false},
                    PortFileCase{"Zero", "0 00112233445566778899aabbccddeeff\n", 0600, false},
                    PortFileCase{"TooLarge", "65536 00112233445566778899aabbccddeeff\n", 0600, false},
                    PortFileCase{"Empty", "", 0600, false},
                    PortFileCase{"Trailing", "11240 00112233445566778899aabbccddeeff\nx", 0600, false},
                    PortFileCase{"ReadableByOthers", "11240 00112233445566778899aabbccddeeff\n", 0644, false},
                    PortFileCase{"WritableByOthers", "11240 00112233445566778899aabbccddeeff\n", 0622,
                                 false}),
    [](const testing::TestParamInfo<PortFileCase>& info) { return std::string(info.param.name); });

TEST_F(LinkHandOff, PortFileThatIsALinkIsNotFollowed) {
    ScopedAmbrelRoot root;
    const std::string real = root.path() + "/real";
    ASSERT_TRUE(loader::writePortFile(real, {11240, loadertest::kToken}));
    // Shows that the target is accepted under its own path, so the refusal below can come from
    // nothing but the link.
    ASSERT_TRUE(loader::readPortFile(real).has_value());
    const std::string link = root.path() + "/" + loader::kPortFileName;
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    EXPECT_FALSE(loader::readPortFile(link).has_value());
}

TEST_F(LinkHandOff, CancelEndsTheWaitForTheAnswerAtOnce) {
    ScriptedServer server;
    platform::EventWaker cancel;
    LinkHandOffSettings settings = settingsFor(server.port);
    // Ten times as long as the test waits for the result, so a cancel that had no effect cannot be
    // mistaken for a time-out that ran off.
    settings.ackTimeoutMs = 10 * loadertest::kGuardMs;
    settings.cancel = &cancel;
    std::future<int> result = std::async(
        std::launch::async, [&settings] { return sendLinkToRunningInstance("ap", 443, "corp", settings); });
    // Once the request has arrived, the hand-off has sent it, and what the signal interrupts is
    // the wait for the acknowledgement.
    EXPECT_FALSE(server.receive().empty());
    cancel.signal();
    ASSERT_EQ(result.wait_for(std::chrono::milliseconds(loadertest::kGuardMs)), std::future_status::ready);
    // A cancelled wait ends with the same code as one that timed out.
    EXPECT_EQ(result.get(), static_cast<int>(session::kLinkNoAck));
}

TEST_F(LinkHandOff, CancelEndsTheLookForAServerAtOnce) {
    platform::EventWaker cancel;
    // Signalled before the call, so the hand-off must notice a cancel that is already there and
    // not just one that comes while it waits.
    cancel.signal();
    LinkHandOffSettings settings = settingsFor(0);
    settings.portFile = "/nonexistent/ambrel.loader";
    settings.ackTimeoutMs = 10 * loadertest::kGuardMs;
    settings.cancel = &cancel;
    // Nothing was sent yet when the cancel took effect, hence this code and not kLinkNoAck as in
    // the test before.
    EXPECT_EQ(sendLinkToRunningInstance("ap", 443, "corp", settings),
              static_cast<int>(session::kLinkNotSent));
}

struct ScriptCase {
    const char* name;
    // Datagrams sent back in this order after the request has come in; an empty list is a server
    // that keeps silent.
    std::vector<std::vector<uint8_t>> answers;
    int expected;
    // The server ends after its answers.
    bool ends = false;
};

std::ostream& operator<<(std::ostream& out, const ScriptCase& c) {
    return out << c.name;
}

class ScriptedAnswers : public LinkHandOff, public testing::WithParamInterface<ScriptCase> {};

// Runs the hand-off against a server that plays the case's answers, and compares the code it
// returns. The request is checked on the way, so all cases also pin down its bytes.
TEST_P(ScriptedAnswers, GiveTheirOutcome) {
    ScriptedServer server;
    LinkHandOffSettings settings = settingsFor(server.port);
    // Short only where the acknowledgement's time-out is the outcome: a loaded machine may take
    // longer than that to answer.
    settings.ackTimeoutMs =
        GetParam().expected == static_cast<int>(session::kLinkNoAck) ? 300 : loadertest::kGuardMs;
    settings.serverCheckMs = 50;
    settings.busyNoticeMs = 0;
    // The server ends once the acknowledgement was taken and the wait for the reply began.
    std::optional<loadertest::LogLineWaiter> waits;
    // Set up for the one kind of case that needs it, and before the hand-off starts, so that the
    // line cannot be missed.
    if (GetParam().ends)
        waits.emplace("has not loaded the link yet; waiting for its answer");
    std::future<int> result = std::async(
        std::launch::async, [&settings] { return sendLinkToRunningInstance("ap", 443, "corp", settings); });
    // The 15 in the third byte is the number of bytes after it: four zeros, "ap" with its end, the
    // port with the high byte first (0x01BB is 443), "corp" with its end, and one more zero, so 4
    // + 3 + 2 + 5 + 1. Receiving also stores the client's address, which the answers below need.
    EXPECT_EQ(server.receive(), loadertest::withToken({0x20, 0, 15, 0, 0, 0, 0, 'a', 'p', 0, 0x01, 0xBB, 'c',
                                                       'o', 'r', 'p', 0, 0}));
    for (const std::vector<uint8_t>& answer : GetParam().answers)
        server.answer(answer);
    if (waits) {
        EXPECT_TRUE(waits->wait());
        close(server.fd);
        // Keeps the destructor from closing the descriptor again.
        server.fd = -1;
    }
    EXPECT_EQ(result.get(), GetParam().expected);
}

// Takes off the last byte, which makes a reply one byte too short out of a good one. The vector
// must not be empty.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes) {
    bytes.pop_back();
    return bytes;
}

// The order of the answers counts as much as their form. A good reply that comes before the
// acknowledgement is a bad acknowledgement, and a second acknowledgement in place of the reply is
// a bad reply. In the failure case the third value given to replyBytes, 1032026, is returned
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Loader, ScriptedAnswers,
    testing::Values(
        ScriptCase{"Success", {kAckBytes, replyBytes(0, 9, 0)}, 0},
        ScriptCase{"FailureReplyOfSeventeenBytes", {kAckBytes, replyBytes(0, 0, 1032026)}, 1032026},
        ScriptCase{"NoAck", {}, static_cast<int>(session::kLinkNoAck)},
        ScriptCase{
            "AckOfFiveBytes", {{0x07, 0x00, 0x01, 0x20, 0x00}}, static_cast<int>(session::kLinkBadAck)},
        ScriptCase{"ReplyFirst", {replyBytes(0, 9, 0)}, static_cast<int>(session::kLinkBadAck)},
        ScriptCase{"NoReplyBeforeTheServerEnds", {kAckBytes}, static_cast<int>(session::kLinkNoReply), true},
        ScriptCase{"ReplyOfSixteenBytes",
                   {kAckBytes, cut(replyBytes(0, 0, 5))},
                   static_cast<int>(session::kLinkBadReply)},
        ScriptCase{"SecondAck", {kAckBytes, kAckBytes}, static_cast<int>(session::kLinkBadReply)}),
    [](const testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

TEST_F(LinkHandOff, ALinkWaitingForItsTurnIsToldAndLoadedOnceTheRunningInstanceIsFree) {
    std::promise<void> entered;
    std::promise<void> released;
    // A shared future can be copied, so the callback below can hold its own copy and remains
    // copyable itself.
    std::shared_future<void> release = released.get_future().share();
    // Holds the load open until the test lets it go, after reporting that it has begun. A promise
    // takes its value once, so a second load would throw here.
    controller.onLoad = [&entered, release](const loadertest::LoadCall&, std::string&, std::string&) {
        entered.set_value();
        release.wait();
        return 9u;
    };
    loadertest::RunningLoader loader(controller);
    std::promise<void> told;
    LinkHandOffSettings settings = settingsFor(loader.udpPort());
    // Far beyond any reply time-out a fixed wait would have.
    settings.busyNoticeMs = 0;
    settings.serverCheckMs = 10;
    // Also fulfils a promise, so the notice is expected once for the whole wait.
    settings.waiting = [&told] { told.set_value(); };
    std::future<int> result = std::async(
        std::launch::async, [&settings] { return sendLinkToRunningInstance("ap", 443, "corp", settings); });
    entered.get_future().wait();
    ASSERT_EQ(told.get_future().wait_for(std::chrono::milliseconds(loadertest::kGuardMs)),
              std::future_status::ready);
    // A wait of zero just asks for the state: the notice has been given, but the hand-off must
    // still be waiting for its answer.
    EXPECT_NE(result.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    // Has to come before get(), since the hand-off returns after the load does and the load waits
    // for this.
    released.set_value();
    EXPECT_EQ(result.get(), 0);
    ASSERT_EQ(controller.loads().size(), 1u);
    EXPECT_EQ(controller.loads()[0].name, "corp");
}

// A second socket sends datagrams in between those of the server. Each would spoil the result if
// it were taken for the server's, so a result of 0 shows that the sender is checked in both waits.
TEST_F(LinkHandOff, DatagramsOfOtherSendersAreSkippedWithoutExtendingTheWait) {
    ScriptedServer server;
    ScriptedServer stranger;
    LinkHandOffSettings settings = settingsFor(server.port);
    std::future<int> result = std::async(
        std::launch::async, [&settings] { return sendLinkToRunningInstance("ap", 443, "corp", settings); });
    ASSERT_FALSE(server.receive().empty());
    // Well formed, but from the wrong sender and ahead of the acknowledgement: if it were
    // accepted, the outcome would be kLinkBadAck.
    server.answer(replyBytes(0, 9, 0), stranger.fd);
    server.answer(kAckBytes);
    // Arrives while the reply is due; taken as the reply, this single byte would give
    // kLinkBadReply.
    server.answer({0x00}, stranger.fd);
    server.answer(replyBytes(0, 9, 0, "https://ap/"));
    EXPECT_EQ(result.get(), 0);
    // The address comes from the server's own reply; the one the stranger sent carried none.
    EXPECT_EQ(opened, std::vector<std::string>{"https://ap/"});
}

} // namespace
