/*
 * Converts between UTF-8, UTF-16 and Latin-1. The buffer functions utf8Decode, utf8Encode and the
 * first latin1ToUtf8 do the conversions, end their output with a terminator and report failure as
 * -1. The string forms size their output for the worst case, call these and cut the result to
 * length, so lack of room cannot make them fail. utf8ToLatin1 goes through UTF-16.
 */
#include "base/text/StringUtilities.h"

#include <cstring>

namespace {

// Continuation bytes announced by a lead byte and the value bits it carries; -1 for a byte that
// cannot start a sequence.
int continuationCount(unsigned char lead, uint16_t& bits) {
    if (lead < 0x80) {
        bits = lead;
        return 0;
    }
    static constexpr struct {
        unsigned char mask, prefix;
        int extra;
    } leads[] = {{0xE0, 0xC0, 1}, {0xF0, 0xE0, 2}, {0xF8, 0xF0, 3}, {0xFC, 0xF8, 4}, {0xFE, 0xFC, 5}};
    // Each mask includes the 0 bit that ends the length prefix, so at most one row matches. For
    // 0xE2 the second row does: two more bytes, and value bits 0x2.
    for (const auto& form : leads) {
        if ((lead & form.mask) == form.prefix) {
            bits = lead & static_cast<unsigned char>(~form.mask);
            return form.extra;
        }
    }
    return -1; // 10xxxxxx and 1111111x
}

} // namespace

int utf8Decode(const char* bytes, int n, char16_t* buffer, int units) {
    if (buffer == nullptr || units <= 0)
        return -1;
    // Null or negative input counts as empty: the result is a lone terminator and 0.
    if (bytes == nullptr || n < 0)
        n = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    int count = 0;
    for (int i = 0; i < n;) {
        uint16_t value;
        const int extra = continuationCount(in[i++], value);
        if (extra < 0) {
            // An invalid lead byte discards what was decoded so far, whereas running out of room
            // below keeps the units already written.
            buffer[0] = 0;
            return -1;
        }
        if (extra > n - i)
            break; // a sequence cut off by the end of the input is dropped
        // Each byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC. The cast drops the bits above
        // 16, so F0 9F 98 80 (U+1F600) ends as 0xF600.
        for (int k = 0; k < extra; ++k)
            value = static_cast<uint16_t>((value << 6) | (in[i++] & 0x3F));
        if (count + 1 >= units) { // no room for this unit and the terminator
            buffer[units - 1] = 0;
            return -1;
        }
        buffer[count++] = value;
    }
    buffer[count] = 0;
    return count;
}

int utf8Encode(const char16_t* units, int n, char* buffer, int size) {
    if (buffer == nullptr || size <= 0)
        return -1;
    if (units == nullptr || n < 0)
        n = 0;
    int used = 0;
    for (int i = 0; i < n; ++i) {
        const char16_t unit = units[i];
        unsigned char bytes[3];
        int count;
        if (unit < 0x80) {
            bytes[0] = static_cast<unsigned char>(unit);
            count = 1;
        } else if (unit < 0x800) {
            bytes[0] = static_cast<unsigned char>(0xC0 | (unit >> 6));
            bytes[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
            count = 2;
        } else {
            // Surrogates come here too, one at a time: 0xD83D becomes ED A0 BD, so a pair takes
            // six bytes instead of the four of standard UTF-8.
            bytes[0] = static_cast<unsigned char>(0xE0 | (unit >> 12));
            bytes[1] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
            count = 3;
        }
        // A sequence is written whole or not at all, with one byte held back for the NUL; the
        // 64-bit sum cannot overflow near INT32_MAX.
        if (int64_t{used} + count + 1 > size) {
            buffer[size - 1] = '\0';
            return -1;
        }
        std::memcpy(buffer + used, bytes, static_cast<size_t>(count));
        used += count;
    }
    buffer[used] = '\0';
    return used;
}

void utf8ToWide(const char* bytes, int n, std::u16string& out) {
    // INT32_MAX is refused because n + 1 below would overflow.
    if (n < 0 || n == INT32_MAX) {
        out.clear();
        return;
    }
    // Never more units than bytes, plus the terminator.
    out.assign(static_cast<size_t>(n) + 1, u'\0');
    const int count = utf8Decode(bytes, n, out.data(), n + 1);
    // Cuts off the terminator and the unused units; both -1 and 0 leave an empty string.
    out.resize(count > 0 ? static_cast<size_t>(count) : 0);
}

std::u16string utf8ToWstring(const char* text) {
    std::u16string out;
    if (text != nullptr) {
        const size_t n = std::strlen(text);
        if (n < INT32_MAX)
            utf8ToWide(text, static_cast<int>(n), out);
    }
    return out;
}

void wideToUtf8(const char16_t* units, int n, std::string& out) {
    // The largest n allowed, 715827882, makes 3n + 1 exactly INT32_MAX, so the size still fits the
    // int parameter.
    if (n < 0 || n > (INT32_MAX - 1) / 3) {
        out.clear();
        return;
    }
    // At most three bytes per unit, plus the NUL.
    out.assign(3 * static_cast<size_t>(n) + 1, '\0');
    const int count = utf8Encode(units, n, out.data(), static_cast<int>(out.size()));
    out.resize(count > 0 ? static_cast<size_t>(count) : 0);
}

std::string wideToUtf8String(const char16_t* text) {
    std::string out;
    if (text != nullptr) {
        const size_t n = std::char_traits<char16_t>::length(text);
        if (n < INT32_MAX)
            wideToUtf8(text, static_cast<int>(n), out);
    }
    return out;
}

void utf8ToLatin1(const char* text, std::string& out) {
    // The text is decoded in full before out is cleared, so it may point into out itself.
    const std::u16string wide = utf8ToWstring(text);
    out.clear();
    out.reserve(wide.size());
    for (const char16_t unit : wide)
        out += static_cast<char>(unit <= 0xFF ? unit : 0xFF);
}

int latin1ToUtf8(const char* bytes, int n, char* buffer, int size) {
    if (buffer == nullptr || size <= 0)
        return -1;
    if (bytes == nullptr || n < 0)
        n = 0;
    int used = 0;
    for (int i = 0; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const int count = byte < 0x80 ? 1 : 2;
        if (int64_t{used} + count + 1 > size) {
            buffer[size - 1] = '\0';
            return -1;
        }
        if (count == 1) {
            buffer[used++] = static_cast<char>(byte);
        } else {
            // The two top bits go into the lead byte, which is therefore C2 or C3: 0xE9 becomes C3
            // A9.
            buffer[used++] = static_cast<char>(0xC0 | (byte >> 6));
            buffer[used++] = static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    buffer[used] = '\0';
    return used;
}

int latin1ToUtf8(const char* bytes, int n, std::string& out) {
    if (n > (INT32_MAX - 1) / 2) {
        out.clear();
        return -1;
    }
    // Two bytes for each input byte plus the NUL is the worst case. Writing to scratch leaves out
    // intact while bytes is read.
    std::string scratch(2 * static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
    const int result = latin1ToUtf8(bytes, n, scratch.data(), static_cast<int>(scratch.size()));
    // The copy stops at the first NUL but result counts everything: the three bytes 'a', 0, 'b'
    // return 3 and leave "a".
    out.assign(scratch.c_str());
    return result;
}
