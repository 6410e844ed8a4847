/*
 * Keeps the proxy login fields and wipes the old bytes before a field is replaced or cleared.
 */
#include "qrtp/tunnel/ProxyCredentials.h"

#include "platform/files/SecureWipe.h"

namespace {

void replace(std::string& field, const std::string& value) {
    // Assignment alone could leave old bytes in a released allocation or behind a shorter value.
    // value must not refer to field itself, which is wiped first.
    platform::secureWipe(field);
    field = value;
}

} // namespace

ProxyCredentials::~ProxyCredentials() {
    clear();
}

void ProxyCredentials::setUsername(const std::string& value) {
    replace(username, value);
}
void ProxyCredentials::setPassword(const std::string& value) {
    replace(password, value);
}
void ProxyCredentials::setDomain(const std::string& value) {
    replace(domain, value);
}
void ProxyCredentials::clearUsername() {
    platform::secureWipe(username);
}

void ProxyCredentials::clear() {
    platform::secureWipe(username);
    platform::secureWipe(password);
    platform::secureWipe(domain);
    scheme = kBasic;
}
