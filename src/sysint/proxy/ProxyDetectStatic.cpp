/*
 * Picks a proxy from the machine's static settings. The proxy list is scanned for the entry that
 * serves https, then the host is held against the bypass list, where one match cancels the choice.
 * Both lists are split at blanks first.
 */
#include "sysint/proxy/ProxyDetect.h"

#include "base/text/StringUtilities.h"

namespace {

// The texts between blanks.
std::vector<std::string> blankSeparated(const std::string& text) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        // Skips the empty texts between repeated blanks; bypassMatches calls front() and back(),
        // which need a nonempty entry.
        if (end > start)
            entries.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

bool equalsNoCase(const std::string& a, const std::string& b) {
    return compareNoCase(a, b) == 0;
}

bool bypassMatches(const std::string& entry, const std::string& host) {
    if (equalsNoCase(entry, "<local>"))
        return host.find('.') == std::string::npos;
    // A star counts at the ends only: "*.a.com" tests the end of the host, "10.*" its start,
    // "*corp*" any part of it. A lone "*" or a star in the middle such as "a*b" matches nothing.
    const bool starFirst = entry.front() == '*';
    const bool starLast = entry.back() == '*';
    if (!starFirst && !starLast && entry.find('*') == std::string::npos)
        return equalsNoCase(entry, host);
    if (starFirst && starLast && entry.size() > 2)
        return containsNoCase(host, entry.substr(1, entry.size() - 2));
    if (starFirst && entry.size() > 1 && !starLast)
        return endsWithNoCase(host, entry.substr(1));
    if (starLast && entry.size() > 1 && !starFirst)
        return startsWithNoCase(host, entry.substr(0, entry.size() - 1));
    return false;
}

} // namespace

bool ProxyDetect::getStaticProxy(const char* host, std::string& proxy) {
    platform::ProxySettings settings;
    uint32_t error = 0;
    if (!services().settings->query(settings, error) || settings.proxy.empty())
        return false;
    std::string chosen;
    for (const std::string& entry : blankSeparated(settings.proxy)) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            // An entry without a scheme is a fallback that a later one replaces, while "https="
            // ends the search: "a:1 https=b:2" gives b:2, and "http=a:1" alone gives nothing.
            chosen = entry;
            continue;
        }
        std::string scheme = entry.substr(0, equals);
        trim(scheme);
        if (equalsNoCase(scheme, "https")) {
            chosen = entry.substr(equals + 1);
            trim(chosen);
            break;
        }
    }
    if (chosen.empty())
        return false;
    // A null host becomes an empty name, which has no dot and so matches "<local>".
    const std::string target = host != nullptr ? host : "";
    for (const std::string& entry : blankSeparated(settings.bypass))
        if (bypassMatches(entry, target))
            return false;
    proxy = chosen;
    return true;
}
