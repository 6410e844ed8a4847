/*
 * Splits the text at its last colon and checks both halves before it writes either output.
 */
#include "testap/program/ListenAddress.h"

#include "platform/net/Socket.h"

namespace testap {

bool parseListenAddress(const std::string& text, std::string& address, uint16_t& port) {
    const size_t colon = text.rfind(':');
    // At least one and at most five characters may follow the colon, so value stays at or below
    // 99999 and cannot overflow before the range check.
    if (colon == std::string::npos || colon + 1 == text.size() || colon + 6 < text.size())
        return false;
    const std::string host = text.substr(0, colon);
    uint32_t ignored = 0;
    if (!platform::parseIpv4(host, ignored))
        return false;
    unsigned long value = 0;
    for (size_t i = colon + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(text[i] - '0');
    }
    if (value > 65535)
        return false;
    address = host;
    port = static_cast<uint16_t>(value);
    return true;
}

} // namespace testap
