// test-label: unit race
#include "app/dialogs/cert/DlgCertValidation.h"

#include "app/support/HeadlessUi.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace platform::ui;

// Checks the certificate warning without a server: its wording for each result code, its fit in
// the dialog, and its behaviour when there is no certificate or the program is closing. The text
// checks call the static warningText() and compare it with literal English, built from this
// opening, an optional reason and the closing question. The behaviour checks run the dialog on a
// headless interface with an empty certificate, and use the accepted store to show that nothing
// was remembered.
const std::string kWarning =
    "The certificate of the server cannot be validated and trusted. It is not recommended to proceed "
    "since it cannot be guaranteed that you are connecting to the server you think you are.";
const std::string kProceed = "\n\nProceed anyway?";

// A null description marks a code for which no reason is shown. So 0x800B0101 gives the opening,
// "(The certificate has expired)" and the question, while 0x800B0100 gives the opening and the
// question alone.
TEST(DlgCertValidationText, NamesTheReasonInParenthesesWhenItHasADescription) {
    const struct {
        uint32_t result;
        const char* description;
    } cases[] = {
        {0x800B0101, "The certificate has expired"},
        {0x800B0102, "CERT_E_VALIDITYPERIODNESTING"},
        {0x800B0103, "CERT_E_ROLE"},
        {0x800B0104, "CERT_E_PATHLENCONST"},
        {0x800B0105, "CERT_E_CRITICAL"},
        {0x800B0106, "CERT_E_PURPOSE"},
        {0x800B0107, "CERT_E_ISSUERCHAINING"},
        {0x800B0108, "CERT_E_MALFORMED"},
        {0x800B0109, "Untrusted certificate root"},
        {0x800B010A, "CERT_E_CHAINING"},
        {0x800B010B, "TRUST_E_FAIL"},
        {0x800B010C, "The certificate has been revoked"},
        {0x800B010D, "CERT_E_UNTRUSTEDTESTROOT"},
        {0x800B010E, "CERT_E_REVOCATION_FAILURE"},
        {0x800B010F, "The server name doesn't match the certificate"},
        {0x800B0110, "CERT_E_WRONG_USAGE"},
        {0x80090322, nullptr},
        {0x800B0111, nullptr},
        {0x800B0100, nullptr},
    };
    for (const auto& c : cases) {
        const std::string expected =
            kWarning + (c.description != nullptr ? "(" + std::string(c.description) + ")" : "") + kProceed;
        // Codes are printed in hexadecimal so that a failure can be found in the table above.
        EXPECT_EQ(DlgCertValidation::warningText(c.result), expected) << std::hex << c.result;
    }
}

class DlgCertValidationTest : public testing::Test {
protected:
    HeadlessUi ui;
    AcceptedCertificates accepted;
};

// The text is measured as wrapped to the width of the message control, and its height must not
// exceed the control's. A longer reason or a smaller control in the template would make this fail.
TEST_F(DlgCertValidationTest, TheLongestWarningFitsItsPlace) {
    DlgCertValidation dialog(ui.system, platform::TlsPeerCertificate(), "ap.example.com", 0, 0, accepted);
    const Rect place = dialog.rect(DlgCertValidation::kMessageText);
    // The range includes both ends and so covers 18 codes. The table's remaining code, 0x80090322,
    // lies outside it but has no reason either, so its text is the same as that of 0x800B0100.
    for (uint32_t result = 0x800B0100; result <= 0x800B0111; ++result) {
        EXPECT_LE(dialog.measureText(DlgCertValidation::warningText(result), place.width).height,
                  place.height)
            << std::hex << result;
    }
}

// A server that sent no certificate cannot be told apart from any other: the user is warned,
// with No as the answer Enter gives, and Yes remembers nothing.
TEST_F(DlgCertValidationTest, NoCertificateIsWarnedAboutWithNoReadyAndNothingToRemember) {
    int focused = 0;
    std::string message;
    std::string title;
    bool noIsDefault = false;
    ui.backend.answerDialogs([&](Dialog& dialog) {
        title = dialog.title();
        message = dialog.text(DlgCertValidation::kMessageText);
        // Both buttons are checked, because a default No is of no use if Yes carries the default
        // style too.
        noIsDefault = dialog.control(IDCANCEL)->has(style::kDefaultButton) &&
                      !dialog.control(IDOK)->has(style::kDefaultButton);
        // Read the focus once the dialog's own posted messages have been handled.
        ui.system.postTask([&] {
            focused = dialog.focus();
            dialog.userClicks(IDOK);
        });
        // The dialog has to stay open here, since the posted task above gives the answer later.
        return HeadlessBackend::Answer::KeepOpen;
    });
    int result = 0;
    // The dialog runs on a second thread while this one runs the GUI loop, which also carries out
    // the posted task. The locals captured by reference stay valid because they belong to the test
    // body that waits here.
    ui.runBeside([&] {
        DlgCertValidation dialog(ui.system, platform::TlsPeerCertificate(), "ap.example.com", 0, 0, accepted);
        EXPECT_EQ(dialog.validationResult(), platform::kCertificateNoPrincipal);
        result = dialog.DoModal();
    });
    // Yes still counts as Yes without a certificate, but there is nothing to store, so the same
    // question would be asked next time.
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(ui.backend.dialogsOpened(), std::vector<int>{237});
    EXPECT_EQ(title, "Security warning: Certificate validation failure");
    EXPECT_EQ(message, kWarning + kProceed);
    EXPECT_TRUE(noIsDefault);
    EXPECT_EQ(focused, IDCANCEL);
    EXPECT_EQ(accepted.size(), 0u);
}

// No answer is prepared and no loop is run beside the dialog: in closing mode DoModal has to come
// back by itself, and it must do so with a refusal.
TEST_F(DlgCertValidationTest, ClosingTheProgramRefuses) {
    ui.system.enterClosingMode();
    DlgCertValidation dialog(ui.system, platform::TlsPeerCertificate(), "ap.example.com", 0, 0, accepted);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

} // namespace
