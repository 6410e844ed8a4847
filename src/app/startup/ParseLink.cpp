#include "app/startup/ParseLink.h"

#include "base/text/StringUtilities.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

namespace {

constexpr std::string_view kHttpsPrefix = "https://";
constexpr std::string_view kQrtpPrefix = "qrtp://";
constexpr std::string_view kConfPath = "/zo/client/conf/";

bool startsNoCase(std::string_view text, std::string_view prefix) {
    return startsWithNoCase(std::string(text), std::string(prefix));
}

// The port as the C library's atoi reads it, kept to 16 bits; saturating so that a long run of
// digits cannot overflow.
uint16_t portOf(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        ++at;
    int64_t value = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at)
        value = std::min<int64_t>(value * 10 + (text[at] - '0'), INT32_MAX);
    return static_cast<uint16_t>(negative ? -value : value);
}

} // namespace

std::string invalidLinkText(std::string_view link) {
    return "Invalid format of link \"" + std::string(link) +
           "\". Expected qrtp://<host>[:<port>]/<configuration> or "
           "https://<host>[:<port>]/zo/client/conf/<configuration>.";
}

bool isLinkArgument(std::string_view text) {
    return startsNoCase(text, kHttpsPrefix) || startsNoCase(text, kQrtpPrefix);
}

std::optional<Link> parseLink(std::string_view text) {
    const bool https = startsNoCase(text, kHttpsPrefix);
    if (!https && !startsNoCase(text, kQrtpPrefix))
        return std::nullopt;
    const std::string_view rest = text.substr(https ? kHttpsPrefix.size() : kQrtpPrefix.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    Link link;
    const size_t colon = rest.find(':');
    const size_t hostEnd = colon < slash ? colon : slash;
    if (hostEnd > kLinkHostLimit)
        return std::nullopt;
    link.host = rest.substr(0, hostEnd);
    if (colon < slash)
        link.port = portOf(rest.substr(colon + 1));
    const std::string_view path = rest.substr(slash);
    if (!https) {
        link.conf = path.substr(1);
        return link;
    }
    if (!startsNoCase(path, kConfPath))
        return std::nullopt;
    link.conf = path.substr(kConfPath.size());
    return link;
}
