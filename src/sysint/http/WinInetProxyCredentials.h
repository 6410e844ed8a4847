#pragma once

#include <functional>
#include <string>

namespace platform {
struct HttpRequest;
}

// The proxy credentials the HTTPS requests to an Access Point answer a proxy's 407 with (user
// name, password, domain), and the prompt that fills them in: the session controller installs
// its promptProxyCredentials there. Shared by every thread; the prompt is called without any lock
// held.
class WinInetProxyCredentials {
public:
    // schemes: bit 1 Basic, bit 2 NTLM (0 when unknown); a null realm gives the default.
    using Prompt = std::function<void(int schemes, const char* realm)>;

    static void set(const std::string& user, const std::string& password, const std::string& domain);
    static void clear();
    // Null removes the prompt; asking then leaves the credentials as they are.
    static void setPrompt(Prompt prompt);
    static void prompt(int schemes, const char* realm);

    // Puts the credentials into a request when a user name is set: "domain\user" when a domain
    // is set, else the user name.
    static void applyTo(platform::HttpRequest& request);
};
