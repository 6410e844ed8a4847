/*
 * Adapts the shared name codec to the proxy's limits and adds the NetBIOS letter-pair decoding.
 */
#include "qrtp/dnsproxy/DnsName.h"

#include <cstring>
#include <vector>

namespace {

constexpr size_t kNetbiosNameLimit = 256;

// Pointers may go anywhere in the message but the first two bytes, a few levels deep.
constexpr DnsNameRules kProxyRules = {DNS_POINTER_LEVELS, 2, false, false};

} // namespace

bool decodeDnsName(const uint8_t* message, size_t length, size_t offset, std::string& text, size_t& end) {
    return decodeDnsLabels(message, length, offset, kProxyRules, text, end);
}

std::string decodeNetbiosName(const std::string& encoded) {
    std::string out;
    // A last unpaired letter is ignored. "EBCA" gives 4 * 16 + 1 = 0x41, 'A', then 2 * 16 + 0 =
    // 0x20, a blank, so the result is "A".
    for (size_t i = 0; i + 1 < encoded.size() && out.size() < kNetbiosNameLimit; i += 2) {
        const auto high = static_cast<uint8_t>(encoded[i] - 'A');
        const auto low = static_cast<uint8_t>(encoded[i + 1] - 'A');
        const auto byte = static_cast<char>(static_cast<uint8_t>(high * 16 + low));
        if (byte == ' ' || byte == '\0')
            break;
        out.push_back(byte);
    }
    return out;
}

size_t writeDnsLabels(const std::string& text, uint8_t* out, size_t capacity) {
    std::vector<uint8_t> labels;
    // Encoding into a temporary first leaves out untouched when the name is bad or too long.
    if (!encodeDnsLabels(text, labels) || labels.size() > capacity)
        return 0;
    std::memcpy(out, labels.data(), labels.size());
    return labels.size();
}
