/*
 * Recognises the two link forms by their prefix and cuts the rest into host, optional port and
 * configuration name. Prefixes and the fixed path are matched in any case, while host and name
 * keep the case they were given in.
 */
#include "app/startup/ParseLink.h"

#include "base/text/StringUtilities.h"

#include <cstdint>
#include <string>

namespace {

constexpr std::string_view kHttpsPrefix = "https://";
constexpr std::string_view kQrtpPrefix = "qrtp://";
constexpr std::string_view kConfPath = "/zo/client/conf/";

bool startsNoCase(std::string_view text, std::string_view prefix) {
    return startsWithNoCase(std::string(text), std::string(prefix));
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
        const std::optional<uint16_t> port = decimalPort(rest.substr(colon + 1, slash - colon - 1));
        if (!port)
            return std::nullopt;
        link.port = *port;
    }
    const std::string_view path = rest.substr(slash);
    if (!https) {
        // Only the first slash is dropped: "/a/b" gives "a/b".
        link.conf = path.substr(1);
        return link;
    }
    if (!startsNoCase(path, kConfPath))
        return std::nullopt;
    link.conf = path.substr(kConfPath.size());
    return link;
}
