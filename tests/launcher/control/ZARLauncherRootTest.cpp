// test-label: root
// The launcher as the session controller drives it (InitInstance, setters, runClient, the result
// callback, ExitInstance) with the test check program, on the fixed ports 11250-11269 in a network
// namespace of the test program's own.
#include "launcher/control/ZARLauncherApp.h"

#include "fixtures/fakes/FakeDesktopDialogs.h"
#include "fixtures/log/RecordedLogLines.h"
#include "fixtures/network/OwnNetworkNamespaceTest.h"
#include "fixtures/network/PortSquatter.h"
#include "fixtures/peers/HttpsTestSite.h"
#include "launcher/support/CheckProgram.h"
#include "platform/files/Paths.h"
#include "platform/net/Socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Runs whole launches: make() initialises and configures the application, runClient() has the
// program source install a scripted check program and starts it, and the program's results come
// back through take(). Tests wait for those results, call ExitInstance and then read the
// transcript the program wrote. Results and answers are shared with the thread that delivers
// results, under one mutex. Anything that steers a launch, such as answers or beforeStart, has to
// be set before runClient().
const std::string kCaption = "Client Scan Information";

class ZARLauncherRootTest : public OwnNetworkNamespaceTest {
protected:
    void SetUp() override {
        OwnNetworkNamespaceTest::SetUp();
        work = platform::Paths::root() + "/launches";
        std::filesystem::create_directories(work);
        transcriptFile = work + "/transcript";
    }
    void TearDown() override {
        // The application goes first, while the rest of the fixture is alive. It is declared
        // before mutex, results and answers, so leaving it to member destruction would destroy
        // those before it, although its callback still uses them.
        app.reset();
        for (int socket : taken)
            platform::closeSocket(socket);
    }

    // A launcher whose program source unpacks the test program with script, as a fresh folder each
    // time.
    void make(const std::string& script, std::chrono::milliseconds grace = std::chrono::milliseconds(20000),
              bool withCallback = true) {
        LauncherRun::Options options;
        // With the long default a start is decided by the program connecting or ending. A test
        // whose program never connects passes 0, so that merely running is enough.
        options.grace = grace;
        app = std::make_unique<ZARLauncherApp>(
            &dialogs,
            [this, script](const std::string& name, const std::string& host, uint16_t port,
                           const std::string& protocol) {
                asked.push_back(name + " " + host + ":" + std::to_string(port) + " " + protocol);
                if (beforeStart)
                    beforeStart();
                // The call has just been recorded in asked, so its size numbers the folder: the
                // first launch unpacks into work/1.
                const std::string folder = work + "/" + std::to_string(asked.size());
                std::filesystem::create_directories(folder);
                program = checkprogram::install(folder, "transcript " + transcriptFile + "\n" + script);
                // A failed install is reported as error 20005 with an empty path; 0 goes with a
                // path that can be started.
                return PreparedProgram{program.empty() ? 20005u : 0u, program};
            },
            options);
        ASSERT_TRUE(app->InitInstance());
        CZARLauncherActiveXCtrl& control = app->getControl();
        // Left unset, the results are posted to the Access Point instead of reaching take().
        if (withCallback)
            control.setResultCallback([this](const char* text) { return take(text); });
        control.setChallenge("the challenge");
        control.setZarType(CZARLauncherActiveXCtrl::kScan);
        control.setClientName("ProbexWindows.exe");
        control.setHost("ap.example");
        control.setPolicy("the policy");
        control.setPort(443);
        control.setUserAgent("agent/1.0");
    }

    // The result callback: it stores the text, wakes the waiting test and returns the next
    // prepared answer. Once answers is empty it returns true, so a test that prepares none accepts
    // every result.
    bool take(const char* text) {
        const std::lock_guard<std::mutex> lock(mutex);
        results.push_back(text);
        resultCame.notify_all();
        if (answers.empty())
            return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // The bound only keeps a broken run from hanging.
    bool waitForResults(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is tested before the first sleep, so a result that arrived before this
        // call is not missed.
        return resultCame.wait_for(lock, std::chrono::seconds(120), [&] { return results.size() >= count; });
    }
    // Returns a copy made under the lock, so the caller can compare it while further results
    // arrive.
    std::vector<std::string> takenResults() {
        const std::lock_guard<std::mutex> lock(mutex);
        return results;
    }

    void takePorts(uint16_t first, uint16_t last) {
        for (uint32_t port = first; port <= last; ++port) {
            uint32_t error = 0;
            taken.push_back(platform::listenTcp("127.0.0.1", static_cast<uint16_t>(port), error));
            // A failed assertion leaves only this helper, not the test that called it; the message
            // names the port.
            ASSERT_NE(taken.back(), platform::kInvalidSocket) << port;
        }
    }

    std::string transcript() { return checkprogram::transcript(transcriptFile); }
    // Signal 0 delivers nothing and only asks whether the pid exists. A zombie still has its pid,
    // so ESRCH shows that the program was not only ended but also waited for.
    static bool processGone(int pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

    FakeDesktopDialogs dialogs;
    std::unique_ptr<ZARLauncherApp> app;
    std::string work;
    std::string transcriptFile;
    // Path of the last installed program. It is filled in during runClient(), so expected argv
    // lines have to be built after that.
    std::string program;
    // One "name host:port protocol" entry for each call of the program source; its size tells
    // whether a launch got as far as asking for the program.
    std::vector<std::string> asked;
    // Runs while the program is prepared, before it is started.
    std::function<void()> beforeStart;
    std::vector<int> taken;
    std::mutex mutex;
    std::condition_variable resultCame;
    std::vector<std::string> results;
    // Answers for take(), used from the front. Tests fill it without the lock, which is sound only
    // before runClient() starts anything.
    std::deque<bool> answers;
};

TEST_F(ZARLauncherRootTest, StartsTheVerifiedProgramOnPort11250AndHandsItsResultOnUndecoded) {
    // The program asks for three things and waits for each: 2 is answered by 1 with the policy, 4
    // by 3 with the challenge and 18 by 17 with the user agent. Then 5 carries the result.
    make("connect\nsend 2\nexpect 1\nsend 4\nexpect 3\nsend 18\nexpect 17\nsend 5 a=x%26y+z&b=%3D\nwait\n");
    RecordedLogLines lines;
    ASSERT_TRUE(app->getControl().runClient());
    EXPECT_EQ(asked, std::vector<std::string>{"ProbexWindows.exe ap.example:443 https"});
    ASSERT_TRUE(waitForResults(1));
    // Only the prefix is added; the program's text stays as it was sent. Decoding %26 here would
    // put a bare & into the value of a and split it into two fields.
    EXPECT_EQ(takenResults(), std::vector<std::string>{"authmech=Probex&do=login&a=x%26y+z&b=%3D"});
    // The pid is noted while the program is still running, because the check for its end comes
    // after ExitInstance.
    const int pid = app->getRun()->programId();
    app->ExitInstance();
    EXPECT_TRUE(processGone(pid)) << "ended and collected, no zombie";
    // Read only after the exit, since the program's shutdown line belongs to the end of the
    // launch.
    const std::string programLines = transcript();
    EXPECT_NE(programLines.find("argv " + program + " -port=11250\n"), std::string::npos) << programLines;
    // Transcript lines give the frame type, the payload length and the payload: "the policy" has
    // 10 characters, "the challenge" 13 and "agent/1.0" 9.
    EXPECT_NE(programLines.find("got 1 10 the policy\n"), std::string::npos) << programLines;
    EXPECT_NE(programLines.find("got 3 13 the challenge\n"), std::string::npos) << programLines;
    EXPECT_NE(programLines.find("got 17 9 agent/1.0\n"), std::string::npos) << programLines;
    EXPECT_NE(programLines.find("got 13 8 shutdown\n"), std::string::npos) << programLines;
    EXPECT_TRUE(lines.has(LOG_LEVEL_INFO, "challenge of 13 characters")) << lines.all();
    EXPECT_EQ(lines.all().find("the challenge"), std::string::npos) << "the challenge is never logged";
    EXPECT_TRUE(dialogs.records().empty());
}

TEST_F(ZARLauncherRootTest, TakesTheLastPortWhenTheOthersAreTaken) {
    takePorts(11250, 11268);
    make("usual\n");
    ASSERT_TRUE(app->getControl().runClient());
    ASSERT_TRUE(waitForResults(1));
    app->ExitInstance();
    EXPECT_NE(transcript().find("argv " + program + " -port=11269\n"), std::string::npos) << transcript();
}

TEST_F(ZARLauncherRootTest, PortsHeldByAnotherUserLeaveTheProgramAPortTheSystemChooses) {
    PortSquatter squatter(11250, 11269, false);
    ASSERT_TRUE(squatter.holding());
    make("usual\n");
    ASSERT_TRUE(app->getControl().runClient());
    ASSERT_TRUE(waitForResults(1));
    app->ExitInstance();
    const std::string lines = transcript();
    const size_t at = lines.find("argv " + program + " -port=");
    ASSERT_NE(at, std::string::npos) << lines;
    // Parsing starts just behind "-port=" and stops at the end of the line. Without digits atoi
    // gives 0, which the range check below rejects.
    const int port = std::atoi(lines.c_str() + at + ("argv " + program + " -port=").size());
    EXPECT_TRUE(port > 0 && (port < 11250 || port > 11269)) << port;
    EXPECT_TRUE(dialogs.records().empty());
}

TEST_F(ZARLauncherRootTest, AProgramThatEndsAtOnceIsNotStarted) {
    make("exit 0\n");
    EXPECT_FALSE(app->getControl().runClient());
    // The source was asked once, so the launch failed at the start of the program and not at an
    // earlier check.
    EXPECT_EQ(asked.size(), 1u);
    app->ExitInstance();
    EXPECT_TRUE(dialogs.records().empty());
}

TEST_F(ZARLauncherRootTest, ASecondRunClientIsFalseAndStartsNothing) {
    make("connect\nwait\n");
    ASSERT_TRUE(app->getControl().runClient());
    const int pid = app->getRun()->programId();
    EXPECT_FALSE(app->getControl().runClient());
    EXPECT_EQ(asked.size(), 1u);
    // The refused call leaves the running program alone: same pid, and no second request to the
    // source.
    EXPECT_EQ(app->getRun()->programId(), pid);
    app->ExitInstance();
    EXPECT_TRUE(processGone(pid));
}

TEST_F(ZARLauncherRootTest, ExitAfterAProgramThatNeverConnectedEndsAndCollectsIt) {
    make("linger 600000\n", std::chrono::milliseconds(0));
    ASSERT_TRUE(app->getControl().runClient());
    const int pid = app->getRun()->programId();
    ASSERT_GT(pid, 0);
    // Returns without waiting for the program (its linger would outlast the test's time-out).
    app->ExitInstance();
    EXPECT_TRUE(processGone(pid));
    // The count is back at 0 while the application object still exists, so it was ExitInstance and
    // not the destructor that lowered it.
    EXPECT_EQ(ZARLauncherApp::instances(), 0);
}

TEST_F(ZARLauncherRootTest, ARefusedResultShowsBox20007AndServingGoesOn) {
    // The first result is refused and the second accepted.
    answers = {false, true};
    // Both 5 and 12 deliver a result. The policy request between them shows that the same
    // connection is still answered after the refusal.
    make("connect\nsend 5 first=1\nsend 2\nexpect 1\nsend 12 second=2\nwait\n");
    ASSERT_TRUE(app->getControl().runClient());
    ASSERT_TRUE(waitForResults(2));
    EXPECT_EQ(takenResults(), (std::vector<std::string>{"authmech=Probex&do=login&first=1",
                                                        "authmech=Probex&do=login&second=2"}));
    app->ExitInstance();
    const std::vector<FakeDesktopDialogs::Record> shown = dialogs.records();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].texts, (std::vector<std::string>{"Unable to send data to Access Point. Close all open "
                                                        "Web browsers and try again",
                                                        kCaption}));
    EXPECT_NE(transcript().find("got 1 10 the policy\n"), std::string::npos) << transcript();
}

TEST_F(ZARLauncherRootTest, AnInvalidClientNameStartsNothing) {
    make("usual\n");
    // Replaces the valid name that make() stored. The empty asked list below shows that the name
    // is checked before the source is called.
    app->getControl().setClientName("../ProbexWindows.exe");
    EXPECT_FALSE(app->getControl().runClient());
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(dialogs.shownCount("messagebox"), 1u);
}

TEST_F(ZARLauncherRootTest, ALocalConnectionBeforeTheProgramStartsIsClosedAndTheProgramServed) {
    int intruder = platform::kInvalidSocket;
    // The source is called when port 11250 is already listening but no program exists yet, so this
    // connection cannot be the program's and must not be served.
    beforeStart = [&] {
        uint32_t error = 0;
        intruder = platform::createTcpSocket(error);
        ASSERT_EQ(platform::connectWithTimeout(
                      intruder, platform::Ipv4Endpoint{htonl(INADDR_LOOPBACK), htons(11250)}, 10000),
                  0u);
        const char policyRequest[] = {0, 2, 0, 0, 0, 0};
        ASSERT_EQ(::send(intruder, policyRequest, sizeof policyRequest, 0), 6) << "asks for the policy";
    };
    make("usual\n");
    ASSERT_TRUE(app->getControl().runClient());
    ASSERT_TRUE(waitForResults(1));
    // The only result is the program's own, so the early connection neither took its place nor
    // added one.
    EXPECT_EQ(takenResults(), std::vector<std::string>{"authmech=Probex&do=login&result=passed"});
    // The bound only keeps a broken run from hanging.
    platform::setSocketTimeouts(intruder, 60000, 60000);
    char byte = 0;
    // A close arrives as 0, or as ECONNRESET when the other side closes with our request still
    // unread. A time-out would give another errno and fail the check, as would a received byte.
    const ssize_t received = ::recv(intruder, &byte, 1, 0);
    EXPECT_TRUE(received == 0 || (received < 0 && errno == ECONNRESET)) << "closed without an answer";
    platform::closeSocket(intruder);
    app->ExitInstance();
}

TEST_F(ZARLauncherRootTest, WithoutACallbackTheResultIsPostedToTheAccessPointAndItsAnswerKept) {
    HttpsTestSite site(platform::Paths::root());
    ASSERT_TRUE(site.trustForAccessPointRequests());
    const std::unique_ptr<HttpsTestServer> server = site.start("good");
    ASSERT_NE(server->port(), 0) << server->output();
    make("connect\nsend 5 refused=1\nsend 5 a=%41+b\nwait\n", std::chrono::milliseconds(20000), false);
    // Host and port from make() are replaced before runClient(), so that the posts go to the test
    // server.
    app->getControl().setHost("localhost");
    app->getControl().setPort(server->port());
    // The first post finds no answer (404) and is refused; its box, shown on the serving thread
    // before the next frame is read, makes the Access Point answer the second with a redirect.
    dialogs.onMessageBox = [&](const std::string&) {
        // The one value holds both the status 302 and the Location header, the latter being what
        // the launcher keeps as its result.
        site.put("/zo/auth.answer.status", "302\nLocation: /zo/portal?id=7");
        return 1;
    };
    ASSERT_TRUE(app->getControl().runClient());
    const bool arrived = app->getRun()->resultEvent().wait(120000);
    ASSERT_TRUE(arrived) << server->output();
    EXPECT_EQ(app->getRun()->resultText(), "/zo/portal?id=7");
    // The body is posted undecoded: %41 does not become A, and + does not become a space.
    EXPECT_TRUE(server->waitForOutput("POST /zo/auth authmech=Probex&do=login&a=%41+b")) << server->output();
    app->ExitInstance();
    EXPECT_EQ(dialogs.shownCount("messagebox"), 1u) << "box 20007 for the refused one";
}

} // namespace
