/*
 * Answers an authentication challenge read from a record buffer. The mechanism at the front
 * decides first: an endpoint check goes to runEndpointCheck, and anything else opens one of two
 * modal prompts, chosen by the items that follow.
 */
#include "app/api/DesktopApplication.h"
#include "app/api/DesktopDialogs.h"
#include "app/api/dialogs/ChallengePrompt.h"
#include "app/api/dialogs/SecureMatrixPrompt.h"
#include "base/text/StringUtilities.h"
#include "qrtp/record/QRTPReader.h"
#include "session/hub/ProxyClient.h"

namespace {

constexpr char kEndpointCheckMechanism[] = "probex";
constexpr char kPromptItem[] = "whoiam";
// Compared with case: another spelling gets the plain challenge prompt.
constexpr char kSecureMatrixPrompt[] = "SECUREMATRIX";

// The prompt the challenge names in its "whoiam" item; empty when it names none.
std::string promptOf(QRTPReader& reader) {
    // Items are pairs of strings, so the value is read even when the name does not match; left
    // unread, it would be taken for the next name.
    while (!reader.atEnd()) {
        const std::string name = reader.readString();
        const char* value = reader.readString();
        if (compareNoCase(name, kPromptItem) == 0) {
            std::string prompt;
            utf8ToLatin1(value, prompt);
            return prompt;
        }
    }
    return {};
}

// Owns the dialog until it returns, so the result length is read before the dialog is destroyed.
// Any outcome but OK gives 0.
int runPrompt(std::unique_ptr<AuthFormPrompt> dialog) {
    return dialog->DoModal() == dialog_result::kOk ? dialog->getResultLength() : 0;
}

} // namespace

int ProxyClient::onAuthChallenge(uint8_t* buffer, int length, int capacity, std::string& accessPoint) {
    QRTPReader reader(buffer, length);
    const std::string mechanism = wideToAnsi(utf8ToWstring(reader.readString()));
    if (compareNoCase(mechanism, kEndpointCheckMechanism) == 0)
        return runEndpointCheck(buffer, length, capacity, accessPoint);

    DesktopDialogs& dialogs = services.app->dialogs();
    // promptOf continues where the reader stands, so exactly the mechanism string must have been
    // read before this call.
    if (promptOf(reader) == kSecureMatrixPrompt)
        return runPrompt(dialogs.createAuthSecureMatrix(buffer, length, capacity, 0));
    return runPrompt(dialogs.createAuthChallenge(buffer, length, capacity, 0));
}
