#pragma once

#include "qrtp/tunnel/AuthListener.h"

#include <functional>

// The listener used only for proxy credentials: it asks the user through the prompt the session
// controller installs; challenges and single sign-on are never answered.
class ProxyAuthListener : public AuthListener {
public:
    using Prompt = std::function<int(uint8_t* buffer, int length, int capacity, const std::string& realm)>;

    // The process-wide instance.
    static ProxyAuthListener* getInstance();
    // Replaces the prompt (empty: every request is cancelled).
    void setPrompt(Prompt prompt);

    int onAuthRequest(uint8_t* buffer, int length, int capacity, const std::string& accessPoint) override;
    int onAuthChallenge(uint8_t* buffer, int length, int capacity, std::string& accessPoint) override;
    bool onSSORequest(const char* title, std::vector<SSOField>& fields,
                      const std::string& accessPoint) override;

private:
    Prompt prompt;
};
