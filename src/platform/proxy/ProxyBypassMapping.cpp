#include "platform/proxy/ProxyBypassMapping.h"

#include <cctype>
#include <cstdlib>

namespace platform {

namespace {

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool allDigits(const std::string& text) {
    if (text.empty())
        return false;
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// "10.1.*" for "10.1.0.0/16"; "" when the prefix length is not a whole number of bytes.
std::string networkPrefix(const std::string& address, const std::string& length) {
    if (!allDigits(length) || length.size() > 2)
        return "";
    const int bits = std::atoi(length.c_str());
    if (bits % 8 != 0 || bits > 32 || bits == 0)
        return "";
    std::string prefix;
    size_t start = 0;
    for (int bytes = bits / 8; bytes > 0; --bytes) {
        const size_t dot = address.find('.', start);
        const std::string part = address.substr(start, dot == std::string::npos ? dot : dot - start);
        if (!allDigits(part))
            return "";
        prefix += part;
        if (bytes > 1) {
            if (dot == std::string::npos)
                return "";
            prefix += '.';
            start = dot + 1;
        }
    }
    return bits == 32 ? prefix : prefix + ".*";
}

} // namespace

std::string proxyFromUrl(const std::string& url) {
    std::string rest = url;
    const size_t scheme = rest.find("://");
    if (scheme != std::string::npos) {
        if (lower(rest.substr(0, scheme)) != "http")
            return "";
        rest.erase(0, scheme + 3);
    }
    rest = rest.substr(0, rest.find('/'));
    const size_t at = rest.rfind('@');
    if (at != std::string::npos)
        rest.erase(0, at + 1);
    if (rest.empty() || rest[0] == '[' || rest[0] == ':')
        return "";
    const size_t colon = rest.find(':');
    if (colon == std::string::npos)
        return rest + ":80";
    return allDigits(rest.substr(colon + 1)) ? rest : "";
}

std::string bypassFromPattern(const std::string& pattern) {
    std::string entry = lower(pattern);
    const size_t slash = entry.find('/');
    if (slash != std::string::npos)
        return networkPrefix(entry.substr(0, slash), entry.substr(slash + 1));
    // A port (host:port) but not an IPv6 address (two colons or more).
    const size_t colon = entry.find(':');
    if (colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos)
        entry.erase(colon);
    if (entry.empty() || entry == "*" || entry == ".")
        return "";
    if (entry.find('*') != std::string::npos)
        return entry;
    if (entry[0] == '.')
        return "*" + entry;
    if (entry.find_first_not_of("0123456789.") == std::string::npos || entry.find(':') != std::string::npos)
        return entry; // an address has no subdomains
    return entry + " *." + entry;
}

std::vector<std::string> splitPatternList(const std::string& patterns) {
    std::vector<std::string> list;
    size_t start = 0;
    while (start <= patterns.size()) {
        size_t end = patterns.find_first_of(", \t", start);
        if (end == std::string::npos)
            end = patterns.size();
        if (end > start)
            list.push_back(patterns.substr(start, end - start));
        start = end + 1;
    }
    return list;
}

std::string bypassFromPatternList(const std::string& patterns) {
    std::string bypass;
    for (const std::string& pattern : splitPatternList(patterns)) {
        const std::string entry = bypassFromPattern(pattern);
        if (!entry.empty())
            bypass += (bypass.empty() ? "" : " ") + entry;
    }
    return bypass;
}

} // namespace platform
