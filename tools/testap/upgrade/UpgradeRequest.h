#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testap {

// The HTTP request a client opened a connection with (a tunnel upgrade, or a logout), kept whole
// for tests.
class UpgradeRequest {
public:
    std::string method;
    std::string path;
    std::string version;
    // Every header in arrival order: name as sent, value without surrounding blanks.
    std::vector<std::pair<std::string, std::string>> headers;
    // The head exactly as received, up to and including the blank line.
    std::string raw;

    // A logout request ("/zo/logout") rather than a tunnel upgrade.
    bool isLogout() const { return path == "/zo/logout"; }
    // "METHOD PATH VERSION".
    std::string requestLine() const { return method + " " + path + " " + version; }
    // The first header of that name (compared without regard to case); null when absent.
    const std::string* find(const std::string& name) const;
    // Its value, or "" when absent.
    std::string value(const std::string& name) const;
    // The pairs of the Cookie header ("n1=v1; n2=v2") in order, blanks around each pair dropped;
    // a pair without "=" has an empty value.
    std::vector<std::pair<std::string, std::string>> cookies() const;
    // The cookie of that name from the Cookie header ("n1=v1; n2=v2"); "" when absent.
    std::string cookie(const std::string& name) const;
};

} // namespace testap
