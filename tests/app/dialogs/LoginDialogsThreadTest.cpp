// test-label: unit race
#include "app/dialogs/login/DlgAuth.h"
#include "app/dialogs/login/DlgAuthChallenge.h"
#include "app/dialogs/login/DlgAuthFeedback.h"
#include "app/dialogs/login/DlgAuthSSO.h"
#include "app/dialogs/login/LoginMemory.h"
#include "app/smx/DlgAuthSecureMatrix.h"
#include "app/support/HeadlessDialogs.h"

#include <gtest/gtest.h>

using namespace platform::ui;

namespace {

// Runs a record prompt on a worker thread; gives its answer, empty unless it ended with OK.
template <typename Prompt>
std::vector<uint8_t> answerFromWorker(HeadlessDialogs& gui, std::vector<uint8_t> record) {
    // The length is taken before the buffer grows, because the prompt needs both the size of the
    // incoming record and the room available. It writes its answer over the record in the same
    // buffer, and 256 bytes leave space for an answer longer than the question.
    const int length = static_cast<int>(record.size());
    record.resize(256);
    int answered = 0;
    const int result = gui.runOnWorker([&] {
        Prompt dialog(gui.system, record.data(), length, static_cast<int>(record.size()));
        dialog.setServer("ap.example");
        const int ended = dialog.DoModal();
        // Read while the dialog still exists; it goes out of scope as soon as the lambda returns.
        answered = dialog.getResultLength();
        return ended;
    });
    // Only the answered part of the buffer is returned. After anything but OK the length is taken
    // as 0, so remains of the request are never mistaken for an answer.
    return std::vector<uint8_t>(record.begin(), record.begin() + (result == IDOK ? answered : 0));
}

// The session controller calls the prompts from its own threads while the GUI thread runs its loop.
TEST(LoginDialogsThreadTest, PromptsRunFromAWorkerWhileTheGuiLoopAnswers) {
    // Login memory is shared by the whole process, so it is cleared first to keep names remembered
    // by other tests out of these prompts.
    LoginMemory::forget();
    HeadlessDialogs gui;
    // One script serves all the prompts and tells them apart by template. Those that need no
    // typing, the single sign-on and feedback dialogs, fall to the default and are simply
    // confirmed.
    gui.answer([](Dialog& dialog) {
        switch (dialog.templateId()) {
        case DlgAuth::kTemplateId:
            dialog.userTypes(DlgAuth::kUserName, "xena");
            dialog.userTypes(DlgAuth::kPassword, "pw");
            break;
        case DlgAuthChallenge::kTemplateId:
            dialog.userTypes(DlgAuthChallenge::kResponse, "42");
            break;
        case DlgAuthSecureMatrix::kTemplateId:
            dialog.userTypes(DlgAuthSecureMatrix::kPassword, "1234");
            break;
        default:
            break;
        }
        dialog.userClicks(IDOK);
    });

    // The answer repeats the kind of the request and adds the typed name and password, each as its
    // own NUL-ended string.
    EXPECT_EQ(answerFromWorker<DlgAuth>(gui, nulStrings({"password", "Password"}, {0, 0})),
              nulStrings({"password", "do", "login", "username", "xena", "password", "pw"}));
    EXPECT_EQ(
        answerFromWorker<DlgAuthChallenge>(gui, nulStrings({"radius", "challenge", "c", "username", "xena"})),
        nulStrings({"radius", "do", "challengeResponse", "username", "xena", "password", "42"}));

    // The field already has its value, so this prompt can be confirmed without typing.
    std::vector<SSOField> fields(1);
    fields[0].name = "username";
    fields[0].value = "yara";
    // The dialog is built, run and destroyed inside the lambda, so its whole life is on the worker
    // thread.
    EXPECT_EQ(gui.runOnWorker([&] { return DlgAuthSSO(gui.system, "Resource", fields).DoModal(); }), IDOK);

    EXPECT_EQ(gui.runOnWorker([&] {
        DlgAuthFeedback dialog(gui.system);
        dialog.setTexts("a</br>b", "m1", "");
        return dialog.DoModal();
    }),
              IDOK);

    // Only the beginning of this answer is compared; what follows the user name is left unchecked.
    const std::vector<uint8_t> matrixAnswer = answerFromWorker<DlgAuthSecureMatrix>(
        gui, nulStrings({"smx", "seed", "0123456789", "username", "xena", "do", "securematrix"}));
    ASSERT_FALSE(matrixAnswer.empty());
    const std::vector<uint8_t> start = nulStrings({"smx", "do", "securematrix", "username", "xena"});
    // Must come before std::equal, which is given no end for the answer and would read past it if
    // it were shorter than the expected start.
    ASSERT_GE(matrixAnswer.size(), start.size());
    EXPECT_TRUE(std::equal(start.begin(), start.end(), matrixAnswer.begin()));
    // No message box may have appeared along the way, so none of the prompts reported an error to
    // the user.
    EXPECT_TRUE(gui.boxTexts().empty());
}

} // namespace
