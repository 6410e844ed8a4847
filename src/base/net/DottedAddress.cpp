/*
 * Turns dotted IPv4 text into a 32-bit address in network byte order. dottedAddress collects up to
 * four parts through readPart, which leaves the cursor on the character that ended the part: a dot
 * leads to another part, anything else ends the address. Widths are checked only then, because the
 * last part's room depends on the count.
 */
#include "base/net/DottedAddress.h"
#include "base/text/CharClass.h"

#include <arpa/inet.h>

namespace {

int digitValue(char c, unsigned base) {
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < static_cast<int>(base) ? value : -1;
}

// Reads one part at *at; false when it has no digit, a digit outside its base, or exceeds 32 bits.
bool readPart(const char*& at, uint32_t& part) {
    unsigned base = 10;
    if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
        base = 16;
        at += 2;
    } else if (at[0] == '0') {
        // The 0 is not skipped, so a lone "0" still has a digit to read.
        base = 8;
    }
    uint64_t value = 0;
    const char* start = at;
    for (; *at != '\0' && *at != '.' && !isAsciiSpace(*at); ++at) {
        const int digit = digitValue(*at, base);
        if (digit < 0)
            return false;
        // The check after each digit keeps value within 32 bits, so the 64-bit product cannot
        // overflow.
        value = value * base + static_cast<unsigned>(digit);
        if (value > 0xFFFFFFFFu)
            return false;
    }
    part = static_cast<uint32_t>(value);
    return at != start;
}

} // namespace

uint32_t dottedAddress(const char* text) {
    if (text == nullptr)
        return kDottedAddressNone;
    uint32_t parts[4] = {};
    int count = 0;
    const char* at = text;
    while (true) {
        if (count == 4 || !readPart(at, parts[count]))
            return kDottedAddressNone;
        ++count;
        if (*at != '.')
            break;
        ++at;
    }
    // Every part but the last is one byte; the last fills the bytes left.
    static constexpr uint32_t lastLimit[] = {0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu, 0xFFu};
    uint32_t address = 0;
    // "10.1.2" puts 10 at bit 24 and 1 at bit 16; the last part, 2, may reach 0xFFFF, giving
    // 10.1.0.2.
    for (int i = 0; i < count - 1; ++i) {
        if (parts[i] > 0xFF)
            return kDottedAddressNone;
        address |= parts[i] << (24 - 8 * i);
    }
    if (parts[count - 1] > lastLimit[count - 1])
        return kDottedAddressNone;
    return htonl(address | parts[count - 1]);
}
