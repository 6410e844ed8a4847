/*
 * Asks a listener for proxy credentials and stores the answer in the module's shared state. One
 * buffer serves both ways: it goes out as a form listing the offered schemes and comes back as
 * NUL-terminated strings, the chosen mechanism first, then names and values in turn. The module
 * lock is taken here only once the listener has returned.
 */
#include "base/text/StringUtilities.h"
#include "base/threads/ScopedLock.h"
#include "platform/files/SecureWipe.h"
#include "qrtp/tunnel/AuthListener.h"
#include "qrtp/tunnel/QRTPTunnel.h"
#include "qrtp/tunnel/TunnelModuleState.h"

#include <cstring>

namespace {

constexpr int kFormCapacity = 512;

// Copies the terminating NUL as well; the caller makes sure that the text fits.
void appendString(uint8_t* buffer, int& length, const char* text) {
    const int size = static_cast<int>(std::strlen(text)) + 1;
    std::memcpy(buffer + length, text, static_cast<size_t>(size));
    length += size;
}

// The NUL-terminated string at offset, moving offset past it; false when the answer ends first.
bool takeString(const uint8_t* buffer, int length, int& offset, std::string& out) {
    if (offset >= length)
        return false;
    const void* end = std::memchr(buffer + offset, 0, static_cast<size_t>(length - offset));
    if (end == nullptr)
        return false;
    const int size = static_cast<int>(static_cast<const uint8_t*>(end) - (buffer + offset));
    out.assign(reinterpret_cast<const char*>(buffer + offset), static_cast<size_t>(size));
    // Steps over the NUL too: for "NTLM" at offset 0, size is 4 and the next string starts at 5.
    offset += size + 1;
    return true;
}

} // namespace

bool requestProxyCredentials(AuthListener* listener, int schemes, const char* realm) {
    uint8_t buffer[kFormCapacity] = {};
    // Byte 0 counts the offered schemes, byte 1 stays 0 and the strings start at 2. With both
    // schemes the form takes 2 + 5 + 11 + 6 + 12 = 36 bytes of the 512.
    int length = 2;
    if ((schemes & ProxyCredentials::kNtlm) != 0) {
        ++buffer[0];
        appendString(buffer, length, "NTLM");
        appendString(buffer, length, "Proxy NTLM");
    }
    if ((schemes & ProxyCredentials::kBasic) != 0) {
        ++buffer[0];
        appendString(buffer, length, "BASIC");
        appendString(buffer, length, "Proxy BASIC");
    }
    int answer = listener->onAuthRequest(buffer, length, kFormCapacity, realm != nullptr ? realm : "PROXY");
    if (answer <= 0) {
        platform::secureWipe(buffer, sizeof(buffer));
        return false;
    }
    // Keeps the parsing below inside the buffer when the listener reports more than it can hold.
    if (answer > kFormCapacity)
        answer = kFormCapacity;

    ScopedLock guard(QRTPTunnel::getModuleLock());
    ProxyCredentials& credentials = tunnelModuleState().credentials;
    int offset = 0;
    std::string mechanism;
    std::string name;
    std::string value;
    // A mechanism without "NTLM" in it counts as Basic; when not even the first string is
    // complete, the stored scheme stays.
    if (takeString(buffer, answer, offset, mechanism))
        credentials.scheme = contains(mechanism, "NTLM") ? ProxyCredentials::kNtlm : ProxyCredentials::kBasic;
    // A name whose value is cut off ends the loop and is dropped. Unknown names are skipped, and
    // fields the answer does not name keep their stored values.
    while (takeString(buffer, answer, offset, name) && takeString(buffer, answer, offset, value)) {
        if (compareNoCase(name, "username") == 0)
            credentials.setUsername(value);
        else if (compareNoCase(name, "password") == 0)
            credentials.setPassword(value);
        else if (compareNoCase(name, "domain") == 0)
            credentials.setDomain(value);
    }
    platform::secureWipe(value);
    platform::secureWipe(buffer, sizeof(buffer));
    return true;
}

bool QRTPTunnel::requestProxyCredentials(int schemes, const char* realm) {
    // The leading :: selects the free function; without it the name would resolve to this
    // two-argument member.
    return ::requestProxyCredentials(authListener, schemes, realm);
}

void QRTPTunnel::setProxyCredentials(int scheme, const std::string& username, const std::string& password,
                                     const std::string& domain) {
    // One hold of the lock covers all four fields, so no other holder sees a new name with an old
    // password.
    ScopedLock guard(getModuleLock());
    ProxyCredentials& credentials = tunnelModuleState().credentials;
    credentials.scheme = scheme;
    credentials.setUsername(username);
    credentials.setPassword(password);
    credentials.setDomain(domain);
}

void QRTPTunnel::clearProxyCredentials() {
    ScopedLock guard(getModuleLock());
    tunnelModuleState().credentials.clear();
}

std::string QRTPTunnel::getProxyUsername() {
    ScopedLock guard(getModuleLock());
    return tunnelModuleState().credentials.getUsername();
}
