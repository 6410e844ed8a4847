#pragma once

#include "app/api/WindowMessage.h"
#include "app/api/dialogs/DownloadProgressView.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class LoginPrompt;
class ChallengePrompt;
class EndpointCheckFeedbackPrompt;
class SSOPrompt;
class SecureMatrixPrompt;
class CertificateChoicePrompt;
class CertificateValidationPrompt;
class CommandPrompt;
class ConnectionPrompt;
class LoadProgressView;
class ReverseConnectionPrompt;
struct SSOField;
namespace platform {
class TlsPeerCertificate;
}

// Makes the desktop application's dialogs. Each is modal and runs on the thread that calls its
// DoModal, with the given parent (0: none); what a dialog edits (a record buffer, a field list)
// must outlive it.
class DesktopDialogs {
public:
    virtual ~DesktopDialogs() = default;

    virtual std::unique_ptr<LoginPrompt> createAuth(uint8_t* buffer, int length, int capacity,
                                                    WindowHandle parent) = 0;
    virtual std::unique_ptr<ChallengePrompt> createAuthChallenge(uint8_t* buffer, int length, int capacity,
                                                                 WindowHandle parent) = 0;
    virtual std::unique_ptr<SecureMatrixPrompt> createAuthSecureMatrix(uint8_t* buffer, int length,
                                                                       int capacity, WindowHandle parent) = 0;
    virtual std::unique_ptr<EndpointCheckFeedbackPrompt> createAuthFeedback(WindowHandle parent) = 0;
    virtual std::unique_ptr<SSOPrompt> createAuthSSO(const std::string& title, std::vector<SSOField>& fields,
                                                     WindowHandle parent) = 0;
    virtual std::unique_ptr<CertificateChoicePrompt> createCert(const std::vector<std::u16string>& names,
                                                                WindowHandle parent) = 0;
    virtual std::unique_ptr<CertificateValidationPrompt>
    createCertValidation(const platform::TlsPeerCertificate& certificate, const std::string& host,
                         uint32_t ignoredChecks, WindowHandle parent) = 0;
    virtual std::unique_ptr<ConnectionPrompt> createConnectionAlert(const std::string& text,
                                                                    WindowHandle parent) = 0;
    virtual std::unique_ptr<ReverseConnectionPrompt>
    createReverseConnectionAlert(const std::string& message, const std::string& accessPoint,
                                 const std::string& source, const std::string& destination,
                                 WindowHandle parent) = 0;
    virtual std::unique_ptr<CommandPrompt> createCommandAlert(const std::string& command,
                                                              WindowHandle parent) = 0;
    virtual std::unique_ptr<LoadProgressView> createLoadConfigProgress(WindowHandle parent) = 0;
    // The progress window of a download; none where the application has no such window yet (the
    // download then goes without one).
    virtual std::unique_ptr<DownloadProgressView> createInternetDownload(WindowHandle) { return nullptr; }

    // The alert dialog's process-wide switch (false: no alert dialog at all) and its set of
    // suppressed codes.
    virtual void enableAlerts(bool enable) = 0;
    virtual void suppressErrorCode(uint32_t code) = 0;
    // A plain message box with an OK button; gives its result.
    virtual int messageBox(const std::string& text, const std::string& caption, uint32_t flags) = 0;
};
