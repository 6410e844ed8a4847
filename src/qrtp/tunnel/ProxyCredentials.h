/*
 * Holds one set of proxy login data, whose strings change only through members that wipe the old
 * value, while the scheme is assigned directly.
 */
#pragma once

#include <string>

// The credentials for the HTTP proxy. Secrets are wiped when cleared or replaced.
class ProxyCredentials {
public:
    static constexpr int kBasic = 1;
    // Separate bits, so requestProxyCredentials can take several schemes in one int: 3 offers
    // both.
    static constexpr int kNtlm = 2;

    ProxyCredentials() = default;
    ~ProxyCredentials();
    ProxyCredentials(const ProxyCredentials&) = delete;
    ProxyCredentials& operator=(const ProxyCredentials&) = delete;

    void setUsername(const std::string& value);
    void setPassword(const std::string& value);
    void setDomain(const std::string& value);
    void clearUsername();
    void clear();

    int scheme = kBasic;
    // The getters return references into the object, so a caller reading under a lock must copy
    // before releasing it.
    const std::string& getUsername() const { return username; }
    const std::string& getPassword() const { return password; }
    const std::string& getDomain() const { return domain; }

private:
    std::string username;
    std::string password;
    std::string domain;
};
