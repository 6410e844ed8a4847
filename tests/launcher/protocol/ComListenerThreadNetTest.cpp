// test-label: net
// The serving thread against clients on loopback: requests answered, results relayed undecoded,
// refused results, connections from other processes closed, and the ways serving ends.
#include "launcher/protocol/ComListenerThread.h"

#include "launcher/protocol/LauncherMessage.h"
#include "launcher/protocol/LauncherMessageTypes.h"
#include "launcher/protocol/ProgramPeer.h"
#include "platform/net/Socket.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

// A six-byte header, type in two bytes and body length in four, both high byte first, then the
// body. frame(9, 700 bytes) starts 00 09 00 00 02 bc.
std::string frame(uint16_t type, const std::string& body) {
    const uint32_t n = static_cast<uint32_t>(body.size());
    return std::string{static_cast<char>(type >> 8), static_cast<char>(type),   static_cast<char>(n >> 24),
                       static_cast<char>(n >> 16),   static_cast<char>(n >> 8), static_cast<char>(n)} +
           body;
}

// The serving thread runs the callbacks and writes results and refusals under the mutex; the tests
// read both without it, which holds only because they join the thread first. The settings made in
// SetUp can still be changed by a test until it calls start().
class ComListenerThreadNetTest : public testing::Test {
protected:
    void SetUp() override {
        uint32_t error = 0;
        // Port 0 lets the system pick a free port, so the address the clients need has to be asked
        // for afterwards.
        listener = platform::listenTcp("127.0.0.1", 0, error, 2);
        ASSERT_NE(listener, platform::kInvalidSocket) << error;
        platform::Ipv4Endpoint local{};
        ASSERT_EQ(platform::localAddress(listener, local), 0u);
        endpoint = local;
        thread = Reference<ComListenerThread>(new ComListenerThread(listener));
        thread->setPolicy("the policy");
        thread->setChallenge("");
        thread->setUserAgent("agent/1.0");
        // What the callback returns decides whether the result counts as taken: with answer set to
        // false, the refusal callback below runs as well.
        thread->setResultCallback([this](const char* text) {
            const std::lock_guard<std::mutex> lock(mutex);
            results.push_back(text);
            return answer;
        });
        thread->setResultRefused([this] {
            const std::lock_guard<std::mutex> lock(mutex);
            ++refusals;
        });
    }
    // The thread goes first, since it still uses the listener and its callbacks reach into this
    // object. Many tests have joined it already, and some call TearDown themselves before a new
    // SetUp, so stop and join also run on a thread that has ended or was never started.
    void TearDown() override {
        thread->stop(false);
        thread->join();
        for (int client : clients)
            platform::closeSocket(client);
        // Without this a second TearDown would close the same descriptor numbers again, which may
        // belong to something else by then.
        clients.clear();
        platform::closeSocket(listener);
    }

    // The kernel completes the connection from the listen queue, so this returns even before the
    // thread accepts. The descriptor stays owned by the fixture.
    int connectClient() {
        uint32_t error = 0;
        const int client = platform::createTcpSocket(error);
        EXPECT_EQ(platform::connectWithTimeout(client, endpoint, 10000), 0u);
        // A bound against hanging, not a timing.
        platform::setSocketTimeouts(client, 30000, 30000);
        clients.push_back(client);
        return client;
    }
    static void send(int client, const std::string& bytes) {
        // MSG_NOSIGNAL makes a send to a closed connection fail this check instead of ending the
        // whole test program with SIGPIPE.
        ASSERT_EQ(::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The next frame from the launcher: type and body, or type 0xffff when the connection ended.
    static std::pair<uint16_t, std::string> next(int client) {
        std::string body;
        uint16_t type = 0;
        uint32_t length = 0;
        char header[6];
        // MSG_WAITALL joins a header that comes in pieces. An orderly close, a reset and the 30
        // second timeout all give fewer than six bytes and so all read as 0xffff.
        if (::recv(client, header, 6, MSG_WAITALL) != 6)
            return {0xffff, ""};
        type = static_cast<uint16_t>(static_cast<uint8_t>(header[0]) << 8 | static_cast<uint8_t>(header[1]));
        // Only the two low length bytes are used, which covers replies below 65536 bytes; the ones
        // here are a few bytes long.
        length = static_cast<uint32_t>(static_cast<uint8_t>(header[5])) | static_cast<uint8_t>(header[4])
                                                                              << 8;
        body.resize(length);
        if (length > 0 && ::recv(client, body.data(), length, MSG_WAITALL) != static_cast<ssize_t>(length))
            return {0xffff, ""};
        return {type, body};
    }

    int listener = platform::kInvalidSocket;
    platform::Ipv4Endpoint endpoint{};
    Reference<ComListenerThread> thread;
    std::vector<int> clients;
    std::mutex mutex;
    std::vector<std::string> results;
    bool answer = true;
    int refusals = 0;
};

TEST_F(ComListenerThreadNetTest, AnswersRequestsAndRelaysResultsUndecodedUntilTypeZero) {
    ASSERT_TRUE(thread->start());
    const int client = connectClient();
    // A header in two pieces, and request bodies that are read and dropped.
    const std::string request = frame(LAUNCHER_MSG_POLICY_REQUEST, "ignored");
    send(client, request.substr(0, 2));
    send(client, request.substr(2));
    EXPECT_EQ(next(client), std::make_pair(LAUNCHER_MSG_POLICY, std::string("the policy")));
    // The type 9 frame gets no reply, but its 700 bytes must be consumed exactly, or the user
    // agent request behind it would not be found. The next two replies are therefore the challenge
    // and the agent.
    send(client, frame(LAUNCHER_MSG_CHALLENGE_REQUEST, "") + frame(9, std::string(700, 'q')) +
                     frame(LAUNCHER_MSG_USER_AGENT_REQUEST, ""));
    EXPECT_EQ(next(client), std::make_pair(LAUNCHER_MSG_CHALLENGE, std::string()));
    EXPECT_EQ(next(client), std::make_pair(LAUNCHER_MSG_USER_AGENT, std::string("agent/1.0")));
    // Decoding would turn a%26b into a&b and 1+2 into "1 2", changing the fields, so the expected
    // text shows both still encoded. Sending all four frames at once puts the policy request in
    // the stream before type 0 is handled.
    send(client, frame(LAUNCHER_MSG_SCAN_RESULT, "name=a%26b&v=1+2") +
                     frame(LAUNCHER_MSG_SCAN_RESULT_ALT, "x=y") + frame(LAUNCHER_MSG_END, "") +
                     frame(LAUNCHER_MSG_POLICY_REQUEST, ""));
    // No stop() is needed here: the type 0 frame alone ends the thread.
    thread->join();
    EXPECT_EQ(results, (std::vector<std::string>{"authmech=Probex&do=login&name=a%26b&v=1+2",
                                                 "authmech=Probex&do=login&x=y"}));
    // Nothing answers the request after type 0; the connection is closed.
    EXPECT_EQ(next(client).first, 0xffff);
    EXPECT_EQ(refusals, 0);
}

TEST_F(ComListenerThreadNetTest, ARefusedResultIsShownAndServingGoesOn) {
    answer = false;
    // Type 2 changes the prefix of the result from authmech=Probex to authmech=Purgex.
    thread->setZarType(2);
    ASSERT_TRUE(thread->start());
    const int client = connectClient();
    // The policy reply can only come once the result ahead of it has been refused, so it proves
    // that the connection outlived the refusal.
    send(client, frame(LAUNCHER_MSG_SCAN_RESULT, "r=1") + frame(LAUNCHER_MSG_POLICY_REQUEST, ""));
    EXPECT_EQ(next(client).first, LAUNCHER_MSG_POLICY);
    send(client, frame(LAUNCHER_MSG_END, ""));
    thread->join();
    EXPECT_EQ(results, std::vector<std::string>{"authmech=Purgex&do=login&r=1"});
    EXPECT_EQ(refusals, 1);
}

TEST_F(ComListenerThreadNetTest, WithoutACallbackTheResultIsPosted) {
    std::vector<std::string> posted;
    thread->setResultCallback(nullptr);
    // The poster's return value is an error code: the first post gives 0 and is accepted, the
    // second gives a nonzero code and counts as the one refusal. It writes to a local vector from
    // the serving thread, so the join has to come before the vector is read or goes out of scope.
    thread->setResultPoster([&posted](const std::string& text) {
        posted.push_back(text);
        return posted.size() == 1 ? 0 : 6040003;
    });
    ASSERT_TRUE(thread->start());
    const int client = connectClient();
    send(client, frame(LAUNCHER_MSG_SCAN_RESULT, "a=%41") + frame(LAUNCHER_MSG_SCAN_RESULT, "b=2") +
                     frame(LAUNCHER_MSG_END, ""));
    thread->join();
    EXPECT_EQ(posted,
              (std::vector<std::string>{"authmech=Probex&do=login&a=%41", "authmech=Probex&do=login&b=2"}));
    EXPECT_EQ(refusals, 1);
}

TEST_F(ComListenerThreadNetTest, ServingEndsOnAFrameCutShortOrPastTheLimit) {
    // Two bytes of a header, a whole skipped frame followed by two bytes of the next, and a result
    // announcing 4294967295 bytes. The last needs its explicit size of 6 because the literal
    // begins with a zero byte.
    const std::string endings[] = {frame(2, "").substr(0, 2), frame(9, "") + "\xff\xff",
                                   std::string("\x00\x05\xff\xff\xff\xff", 6) + "short"};
    for (const std::string& ending : endings) {
        // A thread serves one ending only, so each round gets a new listener and thread; the first
        // round discards the unused pair from SetUp.
        TearDown();
        SetUp();
        ASSERT_TRUE(thread->start());
        const int client = connectClient();
        send(client, ending);
        ::shutdown(client, SHUT_WR);
        // Only the sending side of the client was shut down, so the thread sees the end of the
        // stream while the client can still read how the launcher closes.
        thread->join();
        EXPECT_EQ(next(client).first, 0xffff) << ending.size();
        EXPECT_EQ(results, std::vector<std::string>{});
    }
}

TEST_F(ComListenerThreadNetTest, StopTellsTheProgramToShutDownAndEndsTheThread) {
    ASSERT_TRUE(thread->start());
    const int client = connectClient();
    // Waiting for a reply makes sure the connection has been accepted, so that stop() meets a
    // thread serving a program and not one still waiting for it.
    send(client, frame(LAUNCHER_MSG_POLICY_REQUEST, ""));
    EXPECT_EQ(next(client).first, LAUNCHER_MSG_POLICY);
    thread->stop(true);
    thread->join();
    EXPECT_EQ(next(client), std::make_pair(LAUNCHER_MSG_SHUTDOWN, std::string("shutdown")));
    EXPECT_EQ(next(client).first, 0xffff);
}

TEST_F(ComListenerThreadNetTest, WaitingForTheProgramEndsAtTheDeadlineOrOnStop) {
    // With no time to wait and no client, the thread gives up by itself and join() returns without
    // a stop().
    thread->setAcceptTimeout(std::chrono::milliseconds(0));
    ASSERT_TRUE(thread->start());
    thread->join();
    TearDown();
    SetUp();
    // The new thread has its default timeout again, and here stop() ends the wait with no program
    // there to be told.
    ASSERT_TRUE(thread->start());
    thread->stop(true);
    thread->join();
    EXPECT_EQ(thread->refusedConnections(), 0);
}

// Only the started program is served: a connection from this test's own process is closed, and
// the child's, made after it, is answered.
TEST_F(ComListenerThreadNetTest, AConnectionFromAnotherProcessIsClosedAndTheProgramServedAfterIt) {
    // The pipe holds the child back until the stranger has been turned away, which fixes the order
    // of the two connections.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The fork comes before start(), as the peer check needs the child's pid and a fork copies
    // only the calling thread.
    const pid_t child = fork();
    if (child == 0) {
        char go = 0;
        if (::read(ready[0], &go, 1) != 1)
            _exit(2);
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        // Port and address are copied without conversion, since the endpoint already holds them in
        // network byte order.
        to.sin_port = endpoint.port;
        to.sin_addr.s_addr = endpoint.address;
        const std::string request = frame(LAUNCHER_MSG_CHALLENGE_REQUEST, "") + frame(LAUNCHER_MSG_END, "");
        char reply[32];
        const bool served =
            ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
            ::send(s, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size()) &&
            ::recv(s, reply, sizeof reply, MSG_WAITALL) == 6 + 9;
        // _exit keeps the child from running the test program's own cleanup and reports. Status 0
        // means served, 1 not served, 2 never released.
        _exit(served ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    thread->setChallenge("challenge");
    // The check is given the accepted socket and passes only if its other end belongs to the
    // child.
    thread->setPeerCheck([child](int socket) { return socketPeerIsProcess(socket, child); });
    ASSERT_TRUE(thread->start());
    const int stranger = connectClient();
    send(stranger, frame(LAUNCHER_MSG_CHALLENGE_REQUEST, ""));
    EXPECT_EQ(next(stranger).first, 0xffff) << "closed without an answer";
    ASSERT_EQ(::write(ready[1], "g", 1), 1);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    thread->join();
    EXPECT_EQ(thread->refusedConnections(), 1);
    ::close(ready[0]);
    ::close(ready[1]);
}

} // namespace
