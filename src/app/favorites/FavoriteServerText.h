#pragma once

// The server field of the favorites forms: "host" or "host:port".

#include <cstdint>
#include <string>

namespace favorites {

struct ServerAndPort {
    std::string host;
    uint16_t port = 443;
};

// The host before the first ':' (at most 256 characters) and the number after it; 443 without a
// colon. A port that is not a number from 1 to 65535 gives 0, which the form refuses.
ServerAndPort parseServerText(const std::string& text);
// "host" for the ports 443 and 0, else "host:port"; at most 259 characters.
std::string serverText(const std::string& host, uint16_t port);

} // namespace favorites
