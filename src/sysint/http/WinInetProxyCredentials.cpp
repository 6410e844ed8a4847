/*
 * Keeps one process-wide set of proxy credentials and one prompt callback, both behind a single
 * mutex. A prompt is expected to store its answer through set, and the next send picks it up
 * through applyTo.
 */
#include "sysint/http/WinInetProxyCredentials.h"

#include "platform/files/SecureWipe.h"
#include "platform/http/HttpRequest.h"

#include <mutex>

namespace {

struct Credentials {
    std::string user;
    std::string password;
    std::string domain;
    WinInetProxyCredentials::Prompt prompt;
};

std::mutex& credentialsMutex() {
    static std::mutex mutex;
    return mutex;
}

// Guarded by credentialsMutex; never destroyed, so late users at exit find it.
Credentials& credentials() {
    static auto* stored = new Credentials;
    return *stored;
}

} // namespace

void WinInetProxyCredentials::set(const std::string& user, const std::string& password,
                                  const std::string& domain) {
    std::lock_guard<std::mutex> lock(credentialsMutex());
    Credentials& stored = credentials();
    // Wiped before the assignment, which could otherwise release or partly overwrite the old
    // buffer with the password still readable in it.
    platform::secureWipe(stored.password);
    stored.user = user;
    stored.password = password;
    stored.domain = domain;
}

void WinInetProxyCredentials::clear() {
    set("", "", "");
}

void WinInetProxyCredentials::setPrompt(Prompt prompt) {
    std::lock_guard<std::mutex> lock(credentialsMutex());
    credentials().prompt = std::move(prompt);
}

void WinInetProxyCredentials::prompt(int schemes, const char* realm) {
    Prompt ask;
    {
        std::lock_guard<std::mutex> lock(credentialsMutex());
        // Copied under the lock and called after it is released: a prompt that calls set would
        // otherwise lock the same non-recursive mutex twice and hang.
        ask = credentials().prompt;
    }
    if (ask)
        ask(schemes, realm);
}

void WinInetProxyCredentials::applyTo(platform::HttpRequest& request) {
    std::lock_guard<std::mutex> lock(credentialsMutex());
    const Credentials& stored = credentials();
    // Without a user name the request's fields stay untouched, so the caller has to empty them
    // beforehand.
    if (stored.user.empty())
        return;
    request.proxyUser = stored.domain.empty() ? stored.user : stored.domain + "\\" + stored.user;
    request.proxyPassword = stored.password;
}
