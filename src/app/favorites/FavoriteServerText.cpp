#include "app/favorites/FavoriteServerText.h"

namespace favorites {

namespace {

constexpr size_t kMaxHost = 256;
constexpr size_t kMaxServerText = 259;

// The leading decimal digits, as atoi reads them; 0 for none or for a value beyond a port's range
// (atoi would wrap it into another, valid-looking port).
uint16_t portOf(const std::string& text) {
    unsigned long value = 0;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<unsigned long>(text[i] - '0');
        if (value > 65535)
            return 0;
    }
    return static_cast<uint16_t>(value);
}

} // namespace

ServerAndPort parseServerText(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return {text.substr(0, kMaxHost), 443};
    return {text.substr(0, std::min(colon, kMaxHost)), portOf(text.substr(colon + 1))};
}

std::string serverText(const std::string& host, uint16_t port) {
    const std::string text = (port == 0 || port == 443) ? host : host + ":" + std::to_string(port);
    return text.substr(0, kMaxServerText);
}

} // namespace favorites
