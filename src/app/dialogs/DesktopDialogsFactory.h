/*
 * Declares the factory through which the session controller obtains its prompts and progress
 * windows as abstract interfaces, so it needs no concrete dialog class. The create methods hand
 * back a unique_ptr, which makes the caller the owner of the dialog and the one that decides when
 * it is destroyed. The remaining public methods deal with alerts and return no object. The state
 * kept between calls here is one reference to the window system.
 */
#pragma once

#include "app/api/DesktopDialogs.h"

namespace platform::ui {
// A forward declaration is enough because this header only names the type by reference.
class WindowSystem;
}

// Makes the application's real dialogs on the dialog layer for the session controller.
class DesktopDialogsFactory : public DesktopDialogs {
public:
    // While it lives, the download helper's progress windows are made on its window system (only
    // for downloads on the GUI thread, which owns the modeless window).
    explicit DesktopDialogsFactory(platform::ui::WindowSystem& system);
    ~DesktopDialogsFactory() override;

    // The buffer comes as a raw pointer with a length and a separate capacity, and stays the
    // caller's memory; no ownership passes with it.
    std::unique_ptr<LoginPrompt> createAuth(uint8_t* buffer, int length, int capacity,
                                            WindowHandle parent) override;
    std::unique_ptr<ChallengePrompt> createAuthChallenge(uint8_t* buffer, int length, int capacity,
                                                         WindowHandle parent) override;
    std::unique_ptr<SecureMatrixPrompt> createAuthSecureMatrix(uint8_t* buffer, int length, int capacity,
                                                               WindowHandle parent) override;
    std::unique_ptr<EndpointCheckFeedbackPrompt> createAuthFeedback(WindowHandle parent) override;
    // The fields come by non-const reference, unlike the names given to createCert, so the
    // caller's vector is open to change through the prompt.
    std::unique_ptr<SSOPrompt> createAuthSSO(const std::string& title, std::vector<SSOField>& fields,
                                             WindowHandle parent) override;
    std::unique_ptr<CertificateChoicePrompt> createCert(const std::vector<std::u16string>& names,
                                                        WindowHandle parent) override;
    std::unique_ptr<CertificateValidationPrompt>
    createCertValidation(const platform::TlsPeerCertificate& certificate, const std::string& host,
                         uint32_t ignoredChecks, WindowHandle parent) override;
    std::unique_ptr<ConnectionPrompt> createConnectionAlert(const std::string& text,
                                                            WindowHandle parent) override;
    std::unique_ptr<ReverseConnectionPrompt> createReverseConnectionAlert(const std::string& message,
                                                                          const std::string& accessPoint,
                                                                          const std::string& source,
                                                                          const std::string& destination,
                                                                          WindowHandle parent) override;
    std::unique_ptr<CommandPrompt> createCommandAlert(const std::string& command,
                                                      WindowHandle parent) override;
    std::unique_ptr<LoadProgressView> createLoadConfigProgress(WindowHandle parent) override;
    std::unique_ptr<DownloadProgressView> createInternetDownload(WindowHandle parent) override;

    void enableAlerts(bool enable) override;
    void suppressErrorCode(uint32_t code) override;
    int messageBox(const std::string& text, const std::string& caption, uint32_t flags) override;

private:
    // Not owned: the window system must outlive this factory.
    platform::ui::WindowSystem& system;
};
