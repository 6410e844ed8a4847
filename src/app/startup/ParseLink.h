#pragma once

#include "app/startup/Link.h"

#include <optional>
#include <string>
#include <string_view>

// The text the user sees for a link that does not parse: the link and the forms expected.
std::string invalidLinkText(std::string_view link);
// The longest host a link may name.
constexpr size_t kLinkHostLimit = 255;

// Whether the argument is a link at all (it starts "https://" or "qrtp://", in any case).
bool isLinkArgument(std::string_view text);

// "https://host[:port]/zo/client/conf/name" or "qrtp://host[:port]/name"; none when the text is
// not of either form, its host is longer than kLinkHostLimit, or a port is given that is not a
// decimal number from 1 to 65535. An empty host or name passes: the load refuses it later.
std::optional<Link> parseLink(std::string_view text);
