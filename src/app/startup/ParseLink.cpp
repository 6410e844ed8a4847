#include "app/startup/ParseLink.h"

#include "base/text/StringUtilities.h"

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

// The port: decimal digits only, 1 to 65535; none otherwise, so that a link never names a port
// other than the one the user wrote.
std::optional<uint16_t> portOf(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    uint32_t value = 0;
    for (const char digit : text) {
        if (!std::isdigit(static_cast<unsigned char>(digit)))
            return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(digit - '0');
        if (value > UINT16_MAX)
            return std::nullopt;
    }
    if (value == 0)
        return std::nullopt;
    return static_cast<uint16_t>(value);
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
    if (colon < slash) {
        const std::optional<uint16_t> port = portOf(rest.substr(colon + 1, slash - colon - 1));
        if (!port)
            return std::nullopt;
        link.port = *port;
    }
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
