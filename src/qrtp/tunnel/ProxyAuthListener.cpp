/*
 * Passes a credential request on to an installable prompt and answers the other kinds of request
 * with a fixed refusal.
 */
#include "qrtp/tunnel/ProxyAuthListener.h"

ProxyAuthListener* ProxyAuthListener::getInstance() {
    static ProxyAuthListener* instance = new ProxyAuthListener;
    return instance;
}

void ProxyAuthListener::setPrompt(Prompt value) {
    prompt = std::move(value);
}

int ProxyAuthListener::onAuthRequest(uint8_t* buffer, int length, int capacity,
                                     const std::string& accessPoint) {
    // requestProxyCredentials takes 0 as cancelled, so without a prompt the stored credentials
    // stay as they were.
    return prompt ? prompt(buffer, length, capacity, accessPoint) : 0;
}

int ProxyAuthListener::onAuthChallenge(uint8_t*, int, int, std::string&) {
    return 0;
}

bool ProxyAuthListener::onSSORequest(const char*, std::vector<SSOField>&, const std::string&) {
    return false;
}
