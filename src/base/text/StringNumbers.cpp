/*
 * Converts between text and numbers: decimal, dotted IPv4, ports, hexadecimal and percent escapes.
 * stringToInt and stringToUInt64 share readDigits, which saturates instead of wrapping, while
 * decimalPort runs its own loop that refuses a text rather than reading part of it. hexDigitValue
 * feeds hexToInt, which in turn decodes the escapes for urlDecode, and bytesToHex does the work of
 * both bytesToHexString forms.
 */
#include "base/text/CharClass.h"
#include "base/text/StringUtilities.h"

#include <cstdio>
#include <utility>

namespace {

// Reads the decimal digits at p, saturating at limit, and moves p behind them.
uint64_t readDigits(const char*& p, uint64_t limit) {
    uint64_t value = 0;
    for (; isAsciiDigit(*p); ++p) {
        const unsigned digit = static_cast<unsigned>(*p - '0');
        // Testing before multiplying keeps the product from wrapping even when limit is
        // UINT64_MAX. With limit 2147483647 and value 214748364, a digit 7 still fits, an 8 gives
        // limit, and further digits leave it there.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    return value;
}

} // namespace

std::string intToString(long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", value);
    return text;
}

std::string& ipv4ToString(uint32_t hostOrderAddress, std::string& out) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", hostOrderAddress >> 24, (hostOrderAddress >> 16) & 0xFF,
                  (hostOrderAddress >> 8) & 0xFF, hostOrderAddress & 0xFF);
    out = text;
    return out;
}

std::string ipv4ToString(uint32_t hostOrderAddress) {
    std::string out;
    return ipv4ToString(hostOrderAddress, out);
}

int stringToInt(const std::string& text) {
    if (text.empty())
        return -1;
    // Like the runtime's conversion: leading whitespace, a sign, then digits; out-of-range
    // values saturate at the 32-bit limits.
    const char* p = text.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    const uint64_t magnitude = readDigits(p, negative ? 0x80000000u : 0x7FFFFFFFu);
    // The negation runs in 64 bits because a magnitude of 2147483648 has no positive int; it
    // becomes -2147483648.
    const int value =
        negative ? static_cast<int>(-static_cast<int64_t>(magnitude)) : static_cast<int>(magnitude);
    if (value != 0)
        return value;
    // A 0 from a control character 1 to 9 means "no value" to the callers.
    const unsigned char first = static_cast<unsigned char>(text[0]);
    // The first byte counts even if it was skipped as whitespace: "\t0" gives -1, " 0" gives 0.
    return first >= 1 && first <= 9 ? -1 : 0;
}

uint64_t stringToUInt64(const char* text) {
    if (text == nullptr)
        return 0;
    // No whitespace or sign is skipped here, so "-5" gives 0.
    return readDigits(text, UINT64_MAX);
}

std::optional<uint16_t> decimalPort(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    uint32_t value = 0;
    for (const char digit : text) {
        if (!isAsciiDigit(digit))
            return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(digit - '0');
        // Checked after each digit, so value stays at or below 655359 and cannot wrap, however
        // long the text is.
        if (value > UINT16_MAX)
            return std::nullopt;
    }
    if (value == 0)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

int hexDigitValue(char c) {
    if (isAsciiDigit(c))
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

int hexToInt(const std::string& text) {
    if (text.empty())
        return -1;
    uint32_t value = 0;
    for (const char c : text) {
        const int digit = hexDigitValue(c);
        if (digit < 0)
            break;
        // Past eight digits the oldest are shifted out, so the last eight decide the result.
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return static_cast<int>(value);
}

void bytesToHex(const uint8_t* bytes, int n, char* buffer, int size) {
    static constexpr char digits[] = "0123456789abcdef";
    if (buffer == nullptr || size <= 0)
        return;
    int i = 0;
    // A byte needs room for two digits and the final NUL: size 5 takes two bytes, size 4 only one.
    // The 64-bit product cannot overflow for a large i.
    for (; bytes != nullptr && i < n && 2 * int64_t{i} + 2 < size; ++i) {
        buffer[2 * i] = digits[bytes[i] >> 4];
        buffer[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    buffer[2 * i] = '\0';
}

std::string& bytesToHexString(std::string& out, const uint8_t* data, int n) {
    if (data == nullptr || n <= 0 || n > (INT32_MAX - 1) / 2) {
        out.clear();
        return out;
    }
    // One extra place for the NUL that bytesToHex writes; pop_back takes it off again.
    out.assign(2 * static_cast<size_t>(n) + 1, '\0');
    bytesToHex(data, n, out.data(), static_cast<int>(out.size()));
    out.pop_back();
    return out;
}

std::string bytesToHexString(const uint8_t* data, uint16_t n) {
    std::string out;
    return bytesToHexString(out, data, n);
}

void urlDecode(std::string& text) {
    // In place: decoded text may be a secret, and no copy of it is left behind in freed memory.
    size_t out = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            // out never passes i, so no character is overwritten before it is read.
            text[out++] = text[i];
            continue;
        }
        // A malformed escape gives the value of its leading digits; a final "%" gives 0xFF.
        const std::string digits = text.substr(i + 1, 2);
        text[out++] = static_cast<char>(hexToInt(digits) & 0xFF);
        i += digits.size();
    }
    text.resize(out);
}
