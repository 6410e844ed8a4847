/*
 * Passes login requests to dialogs of the desktop application and hands the outcome back to the
 * caller. Form logins share one buffer between caller and dialog, and return the number of answer
 * bytes, where 0 means no answer. An endpoint check is answered from a fixed login without showing
 * the dialog, while single sign-on reports only whether the user confirmed.
 */
#include "app/api/DesktopApplication.h"
#include "app/api/DesktopDialogs.h"
#include "app/api/WindowMessages.h"
#include "app/api/dialogs/LoginPrompt.h"
#include "app/api/dialogs/SSOPrompt.h"
#include "session/hub/ProxyClient.h"

#include <cstring>

namespace {

// The endpoint check's login, three NUL-terminated strings.
constexpr char kEndpointCheckAnswer[] = "Probex\0do\0login";

// The dialog's answer length, never more than the buffer holds.
int answerLength(int result, AuthFormPrompt& dialog, int capacity) {
    if (result != dialog_result::kOk)
        return 0;
    // With a capacity of 256, a reported length of -1 becomes 0 and 300 becomes 256, so callers
    // can use the result as a byte count within their buffer.
    const int length = dialog.getResultLength();
    return length < 0 ? 0 : (length > capacity ? capacity : length);
}

} // namespace

void ProxyClient::onAlert(const Ezo& error) {
    services.app->onAlert(error);
}

int ProxyClient::onAuthRequest(uint8_t* buffer, int length, int capacity, const std::string& accessPoint) {
    // No new modal dialog is opened once the application is closing.
    if (services.app->isClosing())
        return 0;
    std::unique_ptr<LoginPrompt> dialog =
        services.app->dialogs().createAuth(buffer, length, capacity, progressParent());
    dialog->setServer(accessPoint);
    // The mode can be asked as soon as the dialog exists, so this path returns before DoModal.
    if (dialog->getMode() == LoginPrompt::kModeEndpointCheck) {
        // sizeof counts the inner and final NULs: 7 + 3 + 6 = 16 bytes, where strlen would stop at
        // 6. A smaller buffer gets no answer rather than a cut one.
        const int size = static_cast<int>(sizeof kEndpointCheckAnswer);
        if (capacity < size)
            return 0;
        std::memcpy(buffer, kEndpointCheckAnswer, sizeof kEndpointCheckAnswer);
        return size;
    }
    const int result = dialog->DoModal();
    // The fetcher's wait loop learns from this that the prompt is gone, whatever its outcome.
    services.app->windows().postMessage(services.app->getMainWindowHandle(),
                                        window_message::kAuthDialogClosed, 0, 0);
    return answerLength(result, *dialog, capacity);
}

bool ProxyClient::onSSORequest(const char* title, std::vector<SSOField>& fields,
                               const std::string& accessPoint) {
    std::unique_ptr<SSOPrompt> dialog =
        services.app->dialogs().createAuthSSO(title != nullptr ? title : "", fields, 0);
    dialog->setServer(accessPoint);
    return dialog->DoModal() == dialog_result::kOk;
}

// Unlike onAuthRequest, this has no closing test, endpoint-check answer or closing message, and
// the dialog gets no parent window.
int ProxyClient::promptProxyLogin(uint8_t* buffer, int length, int capacity, const std::string& realm) {
    std::unique_ptr<LoginPrompt> dialog = services.app->dialogs().createAuth(buffer, length, capacity, 0);
    dialog->setServer(realm);
    return answerLength(dialog->DoModal(), *dialog, capacity);
}
