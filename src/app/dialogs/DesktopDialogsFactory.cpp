/*
 * Makes the desktop dialogs behind the prompt and progress interfaces, so that callers depend on
 * the interfaces alone. Each create function returns a new object that the caller owns, built over
 * the one WindowSystem given to the constructor. Besides this, the factory's lifetime controls a
 * shared hook: the constructor installs the maker of download windows and the destructor takes it
 * away. The alert settings and the message box are passed on to code that keeps no state in the
 * factory.
 */
#include "app/dialogs/DesktopDialogsFactory.h"

#include "app/dialogs/DlgAlert.h"
#include "app/dialogs/DlgCommandAlert.h"
#include "app/dialogs/DlgConnectionAlert.h"
#include "app/dialogs/DlgLoadConfigProgress.h"
#include "app/dialogs/DlgReverseConnectionAlert.h"
#include "app/dialogs/cert/DlgCert.h"
#include "app/dialogs/cert/DlgCertValidation.h"
#include "app/dialogs/login/DlgAuth.h"
#include "app/dialogs/login/DlgAuthChallenge.h"
#include "app/dialogs/login/DlgAuthFeedback.h"
#include "app/dialogs/login/DlgAuthSSO.h"
#include "app/download/DlgInternetDownload.h"
#include "app/smx/DlgAuthSecureMatrix.h"
#include "platform/ui/MessageBox.h"

// Pointer, length and capacity reach the dialog as given, so the caller has to make sure that all
// three describe the same memory. The challenge and matrix variants below work alike.
std::unique_ptr<LoginPrompt> DesktopDialogsFactory::createAuth(uint8_t* buffer, int length, int capacity,
                                                               WindowHandle parent) {
    return std::make_unique<DlgAuth>(system, buffer, length, capacity, parent);
}

std::unique_ptr<ChallengePrompt>
DesktopDialogsFactory::createAuthChallenge(uint8_t* buffer, int length, int capacity, WindowHandle parent) {
    return std::make_unique<DlgAuthChallenge>(system, buffer, length, capacity, parent);
}

std::unique_ptr<SecureMatrixPrompt> DesktopDialogsFactory::createAuthSecureMatrix(uint8_t* buffer, int length,
                                                                                  int capacity,
                                                                                  WindowHandle parent) {
    return std::make_unique<DlgAuthSecureMatrix>(system, buffer, length, capacity, parent);
}

std::unique_ptr<EndpointCheckFeedbackPrompt> DesktopDialogsFactory::createAuthFeedback(WindowHandle parent) {
    return std::make_unique<DlgAuthFeedback>(system, parent);
}

std::unique_ptr<SSOPrompt> DesktopDialogsFactory::createAuthSSO(const std::string& title,
                                                                std::vector<SSOField>& fields,
                                                                WindowHandle parent) {
    // make_unique forwards fields as a reference, so the constructor receives the caller's own
    // vector and not a copy made here.
    return std::make_unique<DlgAuthSSO>(system, title, fields, parent);
}

std::unique_ptr<CertificateChoicePrompt>
DesktopDialogsFactory::createCert(const std::vector<std::u16string>& names, WindowHandle parent) {
    return std::make_unique<DlgCert>(system, names, parent);
}

std::unique_ptr<CertificateValidationPrompt>
DesktopDialogsFactory::createCertValidation(const platform::TlsPeerCertificate& certificate,
                                            const std::string& host, uint32_t ignoredChecks,
                                            WindowHandle parent) {
    // Nothing is decided here: the certificate, the host and ignoredChecks go to the dialog
    // without being evaluated.
    return std::make_unique<DlgCertValidation>(system, certificate, host, ignoredChecks, parent);
}

std::unique_ptr<ConnectionPrompt> DesktopDialogsFactory::createConnectionAlert(const std::string& text,
                                                                               WindowHandle parent) {
    return std::make_unique<DlgConnectionAlert>(system, text, parent);
}

std::unique_ptr<ReverseConnectionPrompt>
DesktopDialogsFactory::createReverseConnectionAlert(const std::string& message,
                                                    const std::string& accessPoint, const std::string& source,
                                                    const std::string& destination, WindowHandle parent) {
    // Four strings follow each other, and the compiler would not notice two of them swapped; keep
    // the order message, accessPoint, source, destination.
    return std::make_unique<DlgReverseConnectionAlert>(system, message, accessPoint, source, destination,
                                                       parent);
}

std::unique_ptr<CommandPrompt> DesktopDialogsFactory::createCommandAlert(const std::string& command,
                                                                         WindowHandle parent) {
    return std::make_unique<DlgCommandAlert>(system, command, parent);
}

DesktopDialogsFactory::DesktopDialogsFactory(platform::ui::WindowSystem& system) : system(system) {
    // downloadWindowFactory() hands out a reference to a shared function object, so this
    // assignment replaces whatever was set before. The lambda refers to the WindowSystem and not
    // to this factory, so the window system has to outlive the hook.
    downloadWindowFactory() = [&system](const std::string& title) -> std::unique_ptr<DownloadProgressView> {
        // Only the GUI thread gets a window. A download running on another thread receives null
        // and has to be able to go on without a view.
        if (!system.isGuiThread())
            return nullptr;
        return std::make_unique<DlgInternetDownload>(system, title, 0);
    };
}

DesktopDialogsFactory::~DesktopDialogsFactory() {
    // Clears the hook no matter which factory set it. With two factories alive, the end of the
    // first would also remove the hook of the second, so one at a time is the rule.
    downloadWindowFactory() = nullptr;
}

// A direct request names its parent window and gets a view from any thread, whereas the hook takes
// a title and may answer null.
std::unique_ptr<DownloadProgressView> DesktopDialogsFactory::createInternetDownload(WindowHandle parent) {
    return std::make_unique<DlgInternetDownload>(system, parent);
}

std::unique_ptr<LoadProgressView> DesktopDialogsFactory::createLoadConfigProgress(WindowHandle parent) {
    return std::make_unique<DlgLoadConfigProgress>(system, parent);
}

void DesktopDialogsFactory::enableAlerts(bool enable) {
    // A static function of DlgAlert: the switch is not tied to this factory and does not end with
    // it.
    DlgAlert::enableAlerts(enable);
}

void DesktopDialogsFactory::suppressErrorCode(uint32_t code) {
    // DlgAlert takes the code signed. The cast keeps the bit pattern, so 0xFFFFFFFF arrives as -1
    // and matches a code that was stored as a negative number.
    DlgAlert::suppressErrorCode(static_cast<int32_t>(code));
}

int DesktopDialogsFactory::messageBox(const std::string& text, const std::string& caption, uint32_t flags) {
    // The full qualification is needed: inside the class, plain messageBox would find this member,
    // not the platform's function.
    return platform::ui::messageBox(system, 0, text, caption, flags);
}
