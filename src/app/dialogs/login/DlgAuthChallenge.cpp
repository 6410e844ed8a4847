/*
 * Shows a mechanism's challenge and turns the typed response into an answer for that mechanism.
 * The caller's buffer is read into record at construction and written only by OK, so input and
 * output can share it. An answer that does not fit raises an alert and keeps the window open.
 */
#include "app/dialogs/login/DlgAuthChallenge.h"

#include "app/dialogs/login/AnswerRecord.h"
#include "app/dialogs/login/LoginAlert.h"
#include "platform/files/SecureWipe.h"

using namespace platform::ui;

namespace {

DialogTemplate challengeTemplate() {
    return {DlgAuthChallenge::kTemplateId,
            "Ambrel Authentication",
            250,
            142,
            false,
            {
                {ControlKind::Static,
                 IDC_STATIC,
                 "The authentication mechanism sent a challenge.",
                 {7, 7, 236, 8},
                 0},
                {ControlKind::Static, IDC_STATIC, "Challenge:", {7, 22, 50, 8}, 0},
                {ControlKind::Edit,
                 DlgAuthChallenge::kChallenge,
                 "",
                 {7, 32, 236, 56},
                 style::kMultiLine | style::kReadOnly | style::kVerticalScroll},
                {ControlKind::Static, IDC_STATIC, "Response:", {7, 96, 50, 8}, 0},
                {ControlKind::Edit, DlgAuthChallenge::kResponse, "", {60, 94, 183, 12}, style::kPassword},
                {ControlKind::Button, IDOK, "OK", {136, 120, 50, 14}, style::kDefaultButton},
                {ControlKind::Button, IDCANCEL, "Cancel", {193, 120, 50, 14}, 0},
            }};
}

} // namespace

DlgAuthChallenge::DlgAuthChallenge(WindowSystem& system, uint8_t* buffer, int length, int capacity,
                                   WindowId parent)
    : Dialog(system, challengeTemplate(), parent), buffer(buffer), capacity(capacity),
      record(buffer, length) {}

void DlgAuthChallenge::onInitDialog() {
    setText(kChallenge, record.challenge());
    // The challenge box is an edit control too, but read-only, so the focus is put where typing
    // has an effect.
    setFocus(kResponse);
}

void DlgAuthChallenge::onOK() {
    std::string response = text(kResponse);
    AnswerRecord answer(capacity);
    // Mechanism and user name go back as they came with the challenge. If it had no "username"
    // pair, the pair is still written, with an empty value.
    answer.add(record.mechanism());
    answer.add("do");
    answer.add("challengeResponse");
    answer.add("username");
    answer.add(record.userName());
    answer.add("password");
    answer.add(response);
    // Wiped before the copy is tried, so the early return below is covered as well.
    platform::secureWipe(response);
    // A failed copy leaves buffer and resultLength as they were, and the edit field keeps the
    // response for the user to shorten.
    if (!answer.copyTo(buffer, resultLength)) {
        showLoginAlert(windowSystem(), windowId(), AnswerRecord::overflowText());
        return;
    }
    endDialog(IDOK);
}
