// test-label: unit
#include "app/dialogs/login/DlgAuthChallenge.h"

#include "app/support/HeadlessDialogs.h"
#include "base/ezo/Ezo.h"

#include <gtest/gtest.h>

using namespace platform::ui;

namespace {

// Drives the challenge dialog without a screen and checks the bytes it leaves in the caller's
// buffer. One buffer serves both directions: it holds the incoming NUL-separated record, and on OK
// the answer is written over it. The helper scripts a user, runs the dialog and copies what was
// seen into this struct, so the checks run after the dialog has closed. On Cancel or when the
// answer does not fit, the result length is zero and the record bytes must be unchanged.
struct ChallengeOutcome {
    int result = 0;
    std::vector<uint8_t> answer;
    std::vector<uint8_t> buffer;
    std::vector<std::string> boxes;
    std::string shownChallenge;
};

// The script is registered before DoModal because it runs while the dialog is open. It reads the
// challenge and checks that the response edit has the focus before typing, so later input cannot
// hide a wrong starting state.
ChallengeOutcome runChallenge(const std::vector<uint8_t>& record, const std::string& response,
                              int capacity = 16000, bool ok = true) {
    HeadlessDialogs gui;
    ChallengeOutcome outcome;
    gui.answer([&](Dialog& dialog) {
        outcome.shownChallenge = dialog.text(DlgAuthChallenge::kChallenge);
        EXPECT_EQ(dialog.focus(), DlgAuthChallenge::kResponse);
        dialog.userTypes(DlgAuthChallenge::kResponse, response);
        dialog.userClicks(ok ? IDOK : IDCANCEL);
    });
    outcome.buffer = record;
    // Grows the buffer to the full capacity, since the dialog is told it may write that far. The
    // record's own size is passed separately as the input length. A capacity below the record size
    // would cut the record here, so callers must pass at least that much.
    outcome.buffer.resize(static_cast<size_t>(capacity));
    DlgAuthChallenge dialog(gui.system, outcome.buffer.data(), static_cast<int>(record.size()), capacity);
    outcome.result = dialog.DoModal();
    // The result length decides how much of the buffer counts as answer; zero after Cancel or a
    // failed write gives an empty vector.
    outcome.answer.assign(outcome.buffer.begin(), outcome.buffer.begin() + dialog.getResultLength());
    outcome.boxes = gui.boxTexts();
    return outcome;
}

TEST(DlgAuthChallengeTest, WritesTheChallengeAnswerByteForByte) {
    struct Case {
        const char* name;
        std::vector<std::string> record;
        std::string response;
        std::string shown;
        std::vector<std::string> answer;
    };
    // In the second case replyMsg comes first, so "Next token" is shown, and the username and
    // challenge after it are not read: the answer carries an empty username. In the third, names
    // match in any case, "state" is skipped, and an empty response still yields a password pair
    // with an empty value.
    const Case cases[] = {
        {"challenge and user",
         {"radius", "challenge", "Enter the code", "username", "uma"},
         "123456",
         "Enter the code",
         {"radius", "do", "challengeResponse", "username", "uma", "password", "123456"}},
        {"replyMsg first ends the reading",
         {"radius", "replyMsg", "Next token", "username", "uma", "challenge", "later"},
         "654321",
         "Next token",
         {"radius", "do", "challengeResponse", "username", "", "password", "654321"}},
        {"names without case, others ignored",
         {"otp", "CHALLENGE", "c", "UserName", "vic", "state", "x"},
         "",
         "c",
         {"otp", "do", "challengeResponse", "username", "vic", "password", ""}},
        {"UTF-8 beyond Latin-1 kept",
         {"m\xC3\xA9"
          "ca",
          "challenge", "\xE8\xAB\x8B\xE5\x85\xA5\xE5\x8A\x9B", "username",
          "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"},
         "\xE2\x82\xAC\xF0\x9F\x94\x91",
         "\xE8\xAB\x8B\xE5\x85\xA5\xE5\x8A\x9B",
         {"m\xC3\xA9"
          "ca",
          "do", "challengeResponse", "username", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "password",
          "\xE2\x82\xAC\xF0\x9F\x94\x91"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const ChallengeOutcome outcome = runChallenge(nulStrings(test.record), test.response);
        EXPECT_EQ(outcome.result, IDOK);
        EXPECT_EQ(outcome.shownChallenge, test.shown);
        EXPECT_EQ(outcome.answer, nulStrings(test.answer));
        EXPECT_TRUE(outcome.boxes.empty());
    }
}

TEST(DlgAuthChallengeTest, ATruncatedRecordKeepsItsCompletePairs) {
    std::vector<uint8_t> record = nulStrings({"radius", "challenge", "code"});
    // The complete challenge pair before this byte must still be shown. The lone 'u' adds nothing,
    // so the answer has an empty username.
    record.push_back('u'); // a name without its NUL
    const ChallengeOutcome outcome = runChallenge(record, "1");
    EXPECT_EQ(outcome.shownChallenge, "code");
    EXPECT_EQ(outcome.answer,
              nulStrings({"radius", "do", "challengeResponse", "username", "", "password", "1"}));
}

TEST(DlgAuthChallengeTest, AnAnswerOverTheCapacityLeavesTheRecordAsItWas) {
    const std::vector<uint8_t> record = nulStrings({"radius", "challenge", "c", "username", "will"});
    // The record takes 7+10+2+9+5 = 33 bytes, so the capacity is 53. With sixty digits and their
    // NUL, the answer would need 7+3+18+9+5+9+61 = 112 bytes and cannot fit.
    const int capacity = static_cast<int>(record.size()) + 20;
    const ChallengeOutcome outcome = runChallenge(record, std::string(60, '9'), capacity);
    EXPECT_EQ(outcome.result, IDCANCEL);
    EXPECT_TRUE(outcome.answer.empty());
    EXPECT_EQ(std::vector<uint8_t>(outcome.buffer.begin(), outcome.buffer.begin() + record.size()), record);
    EXPECT_EQ(outcome.boxes, std::vector<std::string>{Ezo(1032001).getUserMessage(false)});
}

TEST(DlgAuthChallengeTest, CancelLeavesTheRecordAlone) {
    const std::vector<uint8_t> record = nulStrings({"radius", "challenge", "c"});
    // The answer for "secret" would take 54 bytes and fit into 64, so the empty result comes from
    // Cancel and not from a lack of room.
    const ChallengeOutcome outcome = runChallenge(record, "secret", 64, false);
    EXPECT_EQ(outcome.result, IDCANCEL);
    EXPECT_TRUE(outcome.answer.empty());
    EXPECT_EQ(std::vector<uint8_t>(outcome.buffer.begin(), outcome.buffer.begin() + record.size()), record);
}

} // namespace
