/*
 * Shows the digit matrix for a received challenge and turns the typed password into an answer
 * record. The constructor reads the challenge out of the caller's buffer, onInitDialog has api
 * make the matrix, and onOK has the same api object hash the password, which works only with the
 * code the matrix step left there. writeAnswer then puts the answer into the buffer the challenge
 * came from.
 */
#include "app/smx/DlgAuthSecureMatrix.h"

#include "app/dialogs/login/AnswerRecord.h"
#include "app/dialogs/login/LoginAlert.h"
#include "base/log/Logger.h"
#include "base/text/StringUtilities.h"
#include "platform/files/SecureWipe.h"

using namespace platform::ui;

namespace {

constexpr uint32_t kNeedPassword = 5009;
constexpr uint32_t kAccount = 5221;
constexpr int kCellsPerTable = 16;
constexpr int kExpectedHash = 65;
constexpr size_t kHashBuffer = 260;

DialogTemplate secureMatrixTemplate() {
    using Smx = DlgAuthSecureMatrix;
    return {Smx::kTemplateId,
            "Ambrel Authentication",
            282,
            150,
            true,
            {
                {ControlKind::Icon, IDC_STATIC, std::to_string(icon::kProgram), {7, 7, 20, 20}, 0},
                {ControlKind::Painted, Smx::kGrid, "Secure Matrix table", {34, 7, 241, 72}, 0},
                {ControlKind::Static, Smx::kFeedback, "Incorrect password: ", {34, 84, 241, 20}, 0},
                {ControlKind::Static, Smx::kPasswordLabel, "Password:", {34, 108, 50, 8}, 0},
                {ControlKind::Edit, Smx::kPassword, "", {90, 106, 185, 12}, style::kPassword},
                {ControlKind::Button, IDOK, "OK", {168, 129, 50, 14}, style::kDefaultButton},
                {ControlKind::Button, IDCANCEL, "Cancel", {225, 129, 50, 14}, 0},
            }};
}

// The challenge's values were turned into Latin-1 when read, so they are turned back into UTF-8
// for the answer.
std::string utf8(const std::string& latin1) {
    std::string out;
    latin1ToUtf8(latin1.data(), static_cast<int>(latin1.size()), out);
    return out;
}

} // namespace

// The challenge is taken out of buffer here, before writeAnswer can put the answer over it; the
// pointer is kept for that later write.
DlgAuthSecureMatrix::DlgAuthSecureMatrix(WindowSystem& system, uint8_t* buffer, int length, int capacity,
                                         WindowId parent)
    : Dialog(system, secureMatrixTemplate(), parent), buffer(buffer), capacity(capacity),
      record(SmxChallenge::read(buffer, length)) {}

DlgAuthSecureMatrix::~DlgAuthSecureMatrix() {
    platform::secureWipe(hash);
}

void DlgAuthSecureMatrix::onInitDialog() {
    showFeedback();
    matrixGrid.attach(*this, kGrid);
    matrixGrid.setLayout(4, 4, record.tables, 1, 6);
    // Four tables of 16 digits and the terminator fill these 65 bytes exactly.
    char out[65] = {};
    const int result =
        api.genMatrix(record.userName.c_str(), record.seed.c_str(),
                      static_cast<unsigned short>(record.tables), record.caseFlag.c_str(), out, sizeof out);
    // The success value depends on the number of tables: 3 * 16 + 1 = 49 or 4 * 16 + 1 = 65. On
    // any other value matrixText stays empty and the dialog opens without digits.
    if (result == record.tables * kCellsPerTable + 1) {
        matrixText = out;
        matrixGrid.setMatrix(matrixText);
    } else {
        LOG_ERROR("Failed to generate matrix, returned value=0x%x", static_cast<unsigned>(result));
    }
    setFocus(kPassword);
}

void DlgAuthSecureMatrix::showFeedback() {
    setText(kFeedback, "");
    std::string feedback;
    if (!record.message.empty()) {
        feedback = record.message + " " + loadString(kAccount) + ": " + record.userName;
        LOG_INFO("SMX feedback:%s", feedback.c_str());
    }
    if (record.step == "login") {
        // No attempt is left: only Cancel.
        setText(kFeedback, feedback);
        enable(kPasswordLabel, false);
        enable(kPassword, false);
        enable(IDOK, false);
    } else if (record.step == "securematrix") {
        setText(kFeedback, feedback);
    } else {
        // Any other step hides the line, even if a message gave a feedback text.
        show(kFeedback, false);
    }
}

void DlgAuthSecureMatrix::onOK() {
    std::string password = text(kPassword);
    // An empty password leaves the dialog open, so the user can type again.
    if (password.empty()) {
        showLoginAlert(windowSystem(), windowId(), loadString(kNeedPassword));
        return;
    }
    char out[kHashBuffer] = {};
    const int result = api.getHash(password.c_str(), out, sizeof out);
    // On failure hash stays empty and the answer is still written, with an empty hashedpwd value.
    if (result == kExpectedHash)
        hash = out;
    else
        LOG_ERROR("Failed to get hash, returned value=0x%x", static_cast<unsigned>(result));
    platform::secureWipe(out, sizeof out);
    // password and hash are wiped only after this call because the answer is built from both.
    const bool written = writeAnswer(password);
    platform::secureWipe(password);
    platform::secureWipe(hash);
    setText(kPassword, "");
    endDialog(written ? IDOK : IDCANCEL);
}

// The answer has the form of the challenge, the mechanism first and then pairs of name and value.
// The table count goes back as corrected, so a received conftype of 7 is answered with 4.
bool DlgAuthSecureMatrix::writeAnswer(const std::string& password) {
    AnswerRecord answer(capacity);
    answer.add(utf8(record.mechanism));
    answer.add("do");
    answer.add("securematrix");
    answer.add("username");
    answer.add(utf8(record.userName));
    answer.add("password");
    std::string typed = utf8(password);
    answer.add(typed);
    platform::secureWipe(typed);
    answer.add("hashedpwd");
    answer.add(hash);
    answer.add("seed");
    answer.add(utf8(record.seed));
    answer.add("receiptnumber");
    answer.add(std::to_string(record.receiptNumber));
    answer.add("conftype");
    answer.add(std::to_string(record.tables));
    answer.add("whoiam");
    answer.add("SECUREMATRIX");
    if (answer.copyTo(buffer, resultLength))
        return true;
    // The caller's buffer stays as it was; the user is told why the login ends.
    showLoginAlert(windowSystem(), windowId(), AnswerRecord::overflowText());
    return false;
}
