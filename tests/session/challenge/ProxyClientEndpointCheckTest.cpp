// test-label: unit race
// The endpoint check: the launcher gets the challenge's values, the scan result comes back through
// the callback on the launcher's own thread and becomes the answer; the logger is handed back on
// every way out.
#include "app/api/dialogs/LoadProgressView.h"
#include "base/log/LogModule.h"
#include "base/log/Logger.h"
#include "fixtures/fakes/FakeLoadConfigProgress.h"
#include "fixtures/fakes/ProxyClientTestAccess.h"
#include "fixtures/log/LogLineCollector.h"
#include "fixtures/log/RecordedLogLines.h"
#include "qrtp/helper/QRTPTunnelHelper.h"
#include "session/challenge/ScanResultEvent.h"
#include "session/support/ChallengeTestSupport.h"

#include <algorithm>

namespace {

using namespace challengetest;

// Runs the endpoint check against a fake launcher. A record with the mechanism probex makes the
// client read the items, create a launcher, pass it the values with the host and port of the
// access point, and wait for the callback to bring a scan result, which it writes as the answer.
// Checks that are cancelled, time out or fail to start give 0. SetUp gives the launcher kResult
// and notes the sink and level of the logger, so that tests can compare them once the check is
// over.
constexpr char kResult[] = "authmech=Probex&do=login&a=1&b=x=y&c";
const std::vector<std::string> kFullCheck{
    "Probex", "serverchallenge", "c-1", "serverpolicy", "p-1", "target", "t-1", "probexwindows", "scan.exe"};

// A test that sets another logger level has to store it in level too, because expectLoggerAsBefore
// compares with that field and SetUp has filled it earlier.
class EndpointCheck : public ChallengeFixture {
protected:
    void SetUp() override {
        ChallengeFixture::SetUp();
        launcher.setScanResult(std::string(kResult));
        sink = Logger::getInstance()->getModule("recorded");
        level = Logger::getInstance()->getLevel();
    }

    // The zar sink writes into launcherLines, so it has to leave the logger before the fixture and
    // its vector go.
    void TearDown() override { Logger::getInstance()->addModule("zar", nullptr); }

    // The logger has its sink and level of before the check.
    void expectLoggerAsBefore() {
        Logger* logger = Logger::getInstance();
        // Name and pointer are both compared: the very same sink must be the last one again, not a
        // new one under the old name.
        EXPECT_EQ(logger->getLastModuleName(), "recorded");
        EXPECT_EQ(logger->getModule("recorded"), sink);
        EXPECT_EQ(logger->getLevel(), level);
    }
    // The launcher was stopped and deleted: nothing of it is left.
    void expectLauncherGone() {
        EXPECT_EQ(launcher.alive(), 0u);
        // Counting against made() lets this hold after several checks: after four, ExitInstance
        // and destroyed must each have been seen four times.
        EXPECT_EQ(launcher.count("ExitInstance"), launcher.made());
        EXPECT_EQ(launcher.count("destroyed"), launcher.made());
    }
    bool called(const std::string& call) { return launcher.count(call) > 0; }

    std::vector<std::string> launcherLines;
    RecordedLogLines log; // the logger's sink during the tests, so that it can be compared
    LogModule* sink = nullptr;
    unsigned level = 0;
};

TEST_F(EndpointCheck, MechanismInAnyCaseStartsTheCheck) {
    for (const char* mechanism : {"PROBEX", "probex", "Probex", "pRoBeX"}) {
        std::string accessPoint = "ap.example";
        std::vector<std::string> answer;
        EXPECT_GT(challenge({mechanism}, accessPoint, &answer), 0) << mechanism;
        // The access point text is changed to probex in small letters, while the answer spells the
        // mechanism Probex, however the challenge wrote it.
        EXPECT_EQ(accessPoint, "probex") << mechanism;
        EXPECT_EQ(answer.front(), "Probex") << mechanism;
    }
    EXPECT_EQ(launcher.made(), 4u);
    EXPECT_TRUE(app.desktopDialogs.records().empty());
    expectLauncherGone();
}

TEST_F(EndpointCheck, AccessPointTextGivesHostAndPort) {
    struct {
        const char* accessPoint;
        const char* host;
        const char* port;
    } const cases[] = {
        {"ap.example:4100", "setHost ap.example", "setPort 4100"},
        {"ap.example", "setHost ap.example", "setPort 443"},
        {"10.1.2.3:8443", "setHost 10.1.2.3", "setPort 8443"},
    };
    // Host and port are split at the colon; without one the port is 443.
    for (const auto& test : cases) {
        std::string accessPoint = test.accessPoint;
        ASSERT_GT(challenge({"probex"}, accessPoint), 0);
        // The list still holds the calls of the earlier cases, so it is searched for the expected
        // calls and not compared as a whole.
        const std::vector<std::string> calls = launcher.calls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), test.host), calls.end()) << test.accessPoint;
        EXPECT_NE(std::find(calls.begin(), calls.end(), test.port), calls.end()) << test.accessPoint;
    }
}

TEST_F(EndpointCheck, PortThatIsNoPortIsNotGiven) {
    // 70000 is above 65535, the highest port number, so the check goes ahead with the host alone.
    std::string accessPoint = "ap.example:70000";
    ASSERT_GT(challenge({"probex"}, accessPoint), 0);
    EXPECT_TRUE(called("setHost ap.example"));
    // rfind from position 0 can match only at the start, so this finds a setPort call with any
    // number.
    for (const std::string& call : launcher.calls())
        EXPECT_NE(call.rfind("setPort", 0), 0u) << call;
}

TEST_F(EndpointCheck, LauncherGetsTheValuesInOrder) {
    std::string accessPoint = "ap.example:4100";
    ASSERT_GT(challenge(kFullCheck, accessPoint), 0);
    // The whole list is compared because the order counts: the callback is set before the program
    // can run, InitInstance comes before the values, and ExitInstance before the deletion. The
    // setters do not follow the order of the record: serverpolicy is its second item, but
    // setPolicy comes after setClientName, which carries the value of probexwindows.
    EXPECT_EQ(launcher.calls(), (std::vector<std::string>{
                                    "setResultCallback", "InitInstance", "setChallenge c-1", "setZarType 1",
                                    "setClientName scan.exe", "setHost ap.example", "setPolicy p-1",
                                    "setPort 4100", "setTarget t-1", "setUserAgent Ambrel User-Agent",
                                    "runClient", "ExitInstance", "destroyed"}));
}

TEST_F(EndpointCheck, ItemNamesIgnoreCaseAndTheLastOneWins) {
    std::string accessPoint = "ap.example";
    // The unknown item is skipped together with its value u, which keeps the names and values
    // after it in step.
    ASSERT_GT(challenge({"probex", "SERVERCHALLENGE", "c-1", "ServerChallenge", "c-2", "unknown", "u",
                         "ProbexWindows", "scan.exe"},
                        accessPoint),
              0);
    EXPECT_TRUE(called("setChallenge c-2"));
    EXPECT_TRUE(called("setClientName scan.exe"));
    EXPECT_FALSE(called("setChallenge c-1"));
    // A name followed by a bare space is how a call with an empty value would be recorded. Items
    // that did not come are not passed on as empty.
    EXPECT_FALSE(called("setPolicy "));
    EXPECT_FALSE(called("setTarget "));
}

TEST_F(EndpointCheck, ScanResultBecomesTheAnswer) {
    std::string accessPoint = "ap.example";
    std::vector<std::string> answer;
    const int length = challenge(kFullCheck, accessPoint, &answer);
    // authmech gives way to the Probex at the front, and c is dropped for want of a value. With a
    // NUL after each string the length is 7 + 3 + 6 + 2 + 2 + 2 + 4 = 26.
    EXPECT_EQ(answer, (std::vector<std::string>{"Probex", "do", "login", "a", "1", "b", "x=y"}));
    EXPECT_EQ(length, recordLength(answer));
}

TEST_F(EndpointCheck, EncodedSeparatorsStayInsideTheirValue) {
    launcher.setScanResult(std::string("authmech=Probex&do=login&k=a%26b%3Dc&n%3D1=v%20w"));
    std::string accessPoint = "ap.example";
    std::vector<std::string> answer;
    ASSERT_GT(challenge({"probex"}, accessPoint, &answer), 0);
    // Decoding comes after the split for names as well, so n%3D1 is the name n=1 and not the name
    // n with a value starting with 1.
    EXPECT_EQ(answer, (std::vector<std::string>{"Probex", "do", "login", "k", "a&b=c", "n=1", "v w"}));
}

TEST_F(EndpointCheck, FeedbackOnlyChallengeReusesTheStoredValues) {
    std::string accessPoint = "ap.example";
    ASSERT_GT(challenge(kFullCheck, accessPoint), 0);
    // OK in the feedback dialog lets the check go on; cancelling would end it with 0.
    app.desktopDialogs.onFeedback = [](const std::string&, const std::string&, const std::string&) {
        return dialog_result::kOk;
    };
    // The first check has turned the text into probex, so the host has to be put back for the
    // second.
    accessPoint = "ap.example";
    std::vector<std::string> answer;
    ASSERT_GT(challenge({"probex", "message", "Virus scanner missing", "next", "Install one"}, accessPoint,
                        &answer),
              0);
    const std::vector<FakeDesktopDialogs::Record> shown = app.desktopDialogs.records();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "feedback");
    EXPECT_EQ(shown[0].parent, 0u);
    // The empty text in the middle belongs to a part of the feedback that this challenge did not
    // send.
    EXPECT_EQ(shown[0].texts, (std::vector<std::string>{"Virus scanner missing", "", "Install one"}));
    EXPECT_EQ(launcher.made(), 2u);
    // One call for each of the two launchers: the second record brought none of these values, so
    // they come from the first.
    EXPECT_EQ(launcher.count("setChallenge c-1"), 2u);
    EXPECT_EQ(launcher.count("setPolicy p-1"), 2u);
    EXPECT_EQ(launcher.count("setTarget t-1"), 2u);
    EXPECT_EQ(launcher.count("setClientName scan.exe"), 2u);
    EXPECT_EQ(answer.front(), "Probex");
}

TEST_F(EndpointCheck, CancelledFeedbackGivesZero) {
    app.desktopDialogs.onFeedback = [](const std::string&, const std::string&, const std::string&) {
        return dialog_result::kCancel;
    };
    // The level is changed after SetUp so that the client has to hand back the one in force when
    // the challenge came in, not the one the test began with.
    Logger::getInstance()->setLevel(LOG_LEVEL_WARNING);
    level = LOG_LEVEL_WARNING;
    std::string accessPoint = "ap.example";
    EXPECT_EQ(challenge({"probex", "m1", "Try later"}, accessPoint), 0);
    // The text is changed even though the user cancels and no launcher is made.
    EXPECT_EQ(accessPoint, "probex");
    EXPECT_EQ(app.desktopDialogs.shownCount("feedback"), 1u);
    EXPECT_EQ(launcher.made(), 0u);
    expectLoggerAsBefore();
}

TEST_F(EndpointCheck, TimeOutGivesZeroAndHandsTheLoggerBack) {
    // With no scan result set the callback brings nothing, so the client is made anew with a short
    // wait that runs out quickly.
    makeClient(50);
    launcher.setScanResult(std::nullopt);
    // The launcher takes the logger over for its own file, as the real one does.
    launcher.setOnInitInstance([this] {
        // The logger owns the collector from here on, and the lines go to a vector of the fixture.
        Logger::getInstance()->addModule("zar", new LogLineCollector(&launcherLines));
        Logger::getInstance()->setLevel(LOG_LEVEL_ERROR);
    });
    Logger::getInstance()->setLevel(LOG_LEVEL_DEBUG);
    level = LOG_LEVEL_DEBUG;
    std::string accessPoint = "ap.example";
    EXPECT_EQ(challenge(kFullCheck, accessPoint), 0);
    EXPECT_EQ(accessPoint, "probex");
    EXPECT_TRUE(called("runClient"));
    expectLauncherGone();
    expectLoggerAsBefore();
}

TEST_F(EndpointCheck, ProgramNotStartedGivesZeroAndDeletesTheLauncher) {
    // The launcher has been made and initialised by the time runClient fails, so this way out has
    // to stop and delete it as well.
    launcher.setRunClientResult(false);
    std::string accessPoint = "ap.example";
    EXPECT_EQ(challenge(kFullCheck, accessPoint), 0);
    EXPECT_EQ(launcher.made(), 1u);
    expectLauncherGone();
    expectLoggerAsBefore();
}

TEST_F(EndpointCheck, AnswerTooBigForTheBufferGivesZero) {
    const std::string secret(200, 's');
    launcher.setScanResult("authmech=Probex&do=login&first=" + secret);
    std::string accessPoint = "ap.example";
    // The four strings before the secret take 7 + 3 + 6 + 6 = 22 of the 128 bytes. The secret
    // needs 201 with its NUL, and 106 are left.
    EXPECT_EQ(challenge({"probex"}, accessPoint, nullptr, 128), 0);
    expectLauncherGone();
    expectLoggerAsBefore();
    // What was written of the answer before it ran out of room ("Probex", "do", "login", "first")
    // is wiped.
    const int written = recordLength({"Probex", "do", "login", "first"});
    // A return value of 0 tells the caller there is no answer, so no part of one may stay behind
    // in these 22 bytes.
    EXPECT_TRUE(
        std::all_of(buffer.begin(), buffer.begin() + written, [](uint8_t byte) { return byte == 0; }));
}

TEST_F(EndpointCheck, ResultOfAnEarlierCheckIsNotTaken) {
    // This result arrives while no check is waiting. If it were kept, the next challenge would be
    // answered with stale=1.
    zarResultCallback("authmech=Probex&do=login&stale=1");
    launcher.setScanResult(std::string("authmech=Probex&do=login&fresh=2"));
    std::string accessPoint = "ap.example";
    std::vector<std::string> answer;
    ASSERT_GT(challenge({"probex"}, accessPoint, &answer), 0);
    EXPECT_EQ(answer, (std::vector<std::string>{"Probex", "do", "login", "fresh", "2"}));
}

TEST_F(EndpointCheck, ProgressShowsTheCheck) {
    FakeLoadConfigProgress progress;
    progress.activate();
    ProxyClientTestAccess::setProgressDialog(*client, &progress);
    std::string accessPoint = "ap.example";
    ASSERT_GT(challenge({"probex"}, accessPoint), 0);
    // progress is a local object, so the client must let go of its pointer before the test ends.
    ProxyClientTestAccess::setProgressDialog(*client, nullptr);
    EXPECT_EQ(progress.progressUpdates(),
              (std::vector<std::pair<int, std::string>>{{25, "End Point Security Check..."}}));
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "End Point Security Check"));
}

TEST_F(EndpointCheck, LogShowsTheResultsNamesOnly) {
    launcher.setScanResult(std::string("authmech=Probex&do=login&otp=918273&pin=4455"));
    std::string accessPoint = "ap.example";
    ASSERT_GT(challenge({"probex"}, accessPoint), 0);
    // The \\n after the colon stands for two characters, a backslash and an n; the \n at the end
    // is a real line break.
    EXPECT_TRUE(log.has(LOG_LEVEL_DEBUG,
                        "Zar message received from ProbexWindows:\\nauthmech=***&do=***&otp=***&pin=***\n"))
        << log.all();
    // The values must not turn up in any other line either, so the whole log is searched.
    const std::string all = log.all();
    EXPECT_EQ(all.find("918273"), std::string::npos);
    EXPECT_EQ(all.find("4455"), std::string::npos);
}

TEST_F(EndpointCheck, MalformedChallengeHandsTheLoggerBack) {
    Logger::getInstance()->setLevel(LOG_LEVEL_WARNING);
    level = LOG_LEVEL_WARNING;
    std::vector<uint8_t> record = recordOf({"probex", "serverchallenge"});
    // Everything after the name serverchallenge becomes x, which leaves its value without a
    // terminating NUL.
    std::fill(record.begin() + recordLength({"probex", "serverchallenge"}), record.end(), 'x');
    std::string accessPoint = "ap.example";
    // The exception reaches the caller, so the logger has to be handed back on the way out and not
    // only on a normal return.
    EXPECT_THROW(
        client->onAuthChallenge(record.data(), static_cast<int>(record.size()), kCapacity, accessPoint), Ezo);
    EXPECT_EQ(launcher.made(), 0u);
    expectLoggerAsBefore();
}

} // namespace
