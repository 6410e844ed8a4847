// test-label: unit race
// Challenges that are not the endpoint check go to the prompt the challenge names.
#include "session/support/ChallengeTestSupport.h"

#include <cstring>

namespace {

using namespace challengetest;

// Checks the challenges that end in a dialog instead of a launched check. challenge() sends a
// record through the client, which picks the kind of dialog from the whoiam item. A handler set on
// the fake dialogs stands for the user: on OK its resultLength becomes the return value, on cancel
// the call gives 0.
class ProxyClientChallenge : public ChallengeFixture {};

struct PromptCase {
    std::vector<std::string> record;
    const char* dialog;
};

TEST_F(ProxyClientChallenge, WhoiamNamesThePrompt) {
    // The name whoiam matches in any case, its value only as SECUREMATRIX in capitals, and a later
    // whoiam with another value does not undo the match. The same value under another name does
    // not count.
    const PromptCase cases[] = {
        {{"RADIUS", "whoiam", "SECUREMATRIX"}, "securematrix"},
        {{"RADIUS", "WhoIAm", "SECUREMATRIX"}, "securematrix"},
        {{"RADIUS", "prompt", "Code", "whoiam", "SECUREMATRIX", "whoiam", "plain"}, "securematrix"},
        {{"RADIUS", "whoiam", "securematrix"}, "challenge"},
        {{"RADIUS", "whoiam", "SecureMatrix"}, "challenge"},
        {{"RADIUS", "whoiam", "other"}, "challenge"},
        {{"RADIUS", "prompt", "SECUREMATRIX"}, "challenge"},
        {{"RADIUS"}, "challenge"},
    };
    for (const PromptCase& test : cases) {
        // The fake keeps the dialogs of the earlier cases, so each case looks at the one added
        // after this count.
        const size_t before = app.desktopDialogs.records().size();
        std::string accessPoint = "ap.example";
        EXPECT_EQ(challenge(test.record, accessPoint), 0);
        const std::vector<FakeDesktopDialogs::Record> shown = app.desktopDialogs.records();
        ASSERT_EQ(shown.size(), before + 1) << test.record.back();
        EXPECT_EQ(shown[before].kind, test.dialog) << test.record.back();
        EXPECT_TRUE(shown[before].shown);
        EXPECT_EQ(shown[before].parent, 0u);
        EXPECT_EQ(accessPoint, "ap.example");
    }
    EXPECT_EQ(launcher.made(), 0u);
}

TEST_F(ProxyClientChallenge, OkGivesTheDialogsAnswer) {
    // The literal is split before 4711 because \0 followed by 47 would be read as the single octal
    // escape \047. Its size is 7 + 9 + 5 = 21 bytes, with the last NUL added by the compiler.
    static const char kAnswer[] = "RADIUS\0response\0"
                                  "4711";
    int seenLength = 0;
    app.desktopDialogs.onAuthChallenge = [&seenLength](FakeDesktopDialogs::AuthForm& form) {
        // On entry length is that of the challenge; the length of the answer goes back separately
        // in resultLength.
        seenLength = form.length;
        std::memcpy(form.buffer, kAnswer, sizeof kAnswer);
        form.resultLength = sizeof kAnswer;
        return dialog_result::kOk;
    };
    const std::vector<std::string> record{"RADIUS", "prompt", "Response"};
    std::string accessPoint = "ap.example:4100";
    std::vector<std::string> answer;
    EXPECT_EQ(challenge(record, accessPoint, &answer), static_cast<int>(sizeof kAnswer));
    EXPECT_EQ(seenLength, recordLength(record));
    EXPECT_EQ(answer, (std::vector<std::string>{"RADIUS", "response", "4711"}));
    EXPECT_EQ(accessPoint, "ap.example:4100");
}

TEST_F(ProxyClientChallenge, SecureMatrixOkGivesItsAnswer) {
    app.desktopDialogs.onAuthSecureMatrix = [](FakeDesktopDialogs::AuthForm& form) {
        // The buffer is left alone here, as only the way of the length back to the caller is
        // looked at.
        form.resultLength = 12;
        return dialog_result::kOk;
    };
    std::string accessPoint = "ap.example";
    EXPECT_EQ(challenge({"SM", "whoiam", "SECUREMATRIX"}, accessPoint), 12);
}

TEST_F(ProxyClientChallenge, CancelGivesZero) {
    app.desktopDialogs.onAuthChallenge = [](FakeDesktopDialogs::AuthForm& form) {
        // A length set before cancelling must not get out: the result code decides, so the call
        // gives 0 and not 12.
        form.resultLength = 12;
        return dialog_result::kCancel;
    };
    app.desktopDialogs.onAuthSecureMatrix = app.desktopDialogs.onAuthChallenge;
    std::string accessPoint = "ap.example";
    EXPECT_EQ(challenge({"RADIUS"}, accessPoint), 0);
    EXPECT_EQ(challenge({"SM", "whoiam", "SECUREMATRIX"}, accessPoint), 0);
    EXPECT_EQ(app.desktopDialogs.shownCount("challenge"), 1u);
    EXPECT_EQ(app.desktopDialogs.shownCount("securematrix"), 1u);
}

TEST_F(ProxyClientChallenge, RecordWithoutMechanismIsRefused) {
    std::vector<uint8_t> record(kCapacity, 'x');
    std::string accessPoint = "ap.example";
    // Neither the 6 bytes given as the record nor the rest of the buffer holds a NUL, so no
    // mechanism can be read and the client throws before it shows a dialog.
    EXPECT_THROW(client->onAuthChallenge(record.data(), 6, kCapacity, accessPoint), Ezo);
    EXPECT_TRUE(app.desktopDialogs.records().empty());
}

} // namespace
