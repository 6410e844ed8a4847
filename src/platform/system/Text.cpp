/*
 * Converts strictly between UTF-8 and UTF-16 and shortens UTF-8 text at a character boundary. The
 * pointer-based functions check the output arguments, then hand a decoder and a sink to convert,
 * which moves one character at a time and gives up at the first malformed one or when the output
 * is full. A null output makes the sink count only, so sizing and writing run the same code. The
 * whole-string functions allocate for the worst case, call the pointer-based ones and trim the
 * result.
 */
#include "platform/system/Text.h"

#include <cstdint>
#include <cstring>

namespace platform {
namespace {

// Lies above 0x10FFFF, so no decoded character can be mistaken for it.
constexpr char32_t invalid = 0xFFFFFFFF;

bool isSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// Reads one strict UTF-8 character at text[i], advancing i; `invalid` for a malformed, overlong,
// surrogate or out-of-range sequence, or one cut off by the end of the input.
char32_t decodeUtf8(const unsigned char* text, size_t length, size_t& i) {
    const unsigned char lead = text[i++];
    if (lead < 0x80)
        return lead;
    int extra;
    char32_t value;
    char32_t minimum;
    // Leads 0xC0 and 0xC1 could only start overlong forms and those from 0xF5 up would exceed
    // 0x10FFFF, so they end in the last branch together with stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return invalid;
    }
    for (int k = 0; k < extra; ++k) {
        if (i >= length || (text[i] & 0xC0) != 0x80)
            return invalid;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (text[i++] & 0x3F);
    }
    // Catches what the lead byte alone cannot: E0 80 80 is below its minimum, F4 90 80 80 is
    // 0x110000, and ED A0 80 is the surrogate 0xD800.
    if (value < minimum || value > 0x10FFFF || isSurrogate(value))
        return invalid;
    return value;
}

// Reads one UTF-16 character at text[i], advancing i; `invalid` for a lone surrogate.
char32_t decodeUtf16(const char16_t* text, size_t length, size_t& i) {
    const char32_t unit = text[i++];
    if (!isSurrogate(unit))
        return unit;
    // A low surrogate may not come first, and a high one needs a unit after it.
    if (unit >= 0xDC00 || i >= length)
        return invalid;
    const char32_t low = text[i];
    if (low < 0xDC00 || low > 0xDFFF)
        return invalid;
    ++i;
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

// Both directions share the driver below: decode one character, then emit it (or count it).
struct Utf16Sink {
    char16_t* out;
    size_t size;
    size_t used = 0;
    bool emit(char32_t c) {
        const size_t units = c >= 0x10000 ? 2 : 1;
        if (out != nullptr) {
            // A pair is written whole or not at all; units stored before a failure stay in the
            // buffer.
            if (used + units > size)
                return false;
            if (units == 2) {
                out[used] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                out[used + 1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                out[used] = static_cast<char16_t>(c);
            }
        }
        used += units;
        return true;
    }
};

struct Utf8Sink {
    char* out;
    size_t size;
    size_t used = 0;
    bool emit(char32_t c) {
        unsigned char bytes[4];
        size_t n;
        if (c < 0x80) {
            bytes[0] = static_cast<unsigned char>(c);
            n = 1;
        } else if (c < 0x800) {
            bytes[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
            bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            bytes[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
            bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            n = 3;
        } else {
            bytes[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
            bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            n = 4;
        }
        if (out != nullptr) {
            if (used + n > size)
                return false;
            std::memcpy(out + used, bytes, n);
        }
        used += n;
        return true;
    }
};

template <typename In, typename Sink, typename Decode>
int convert(const In* text, int length, Sink sink, Decode decode) {
    if (text == nullptr || length < -1)
        return 0;
    size_t n;
    if (length == -1) {
        // Adding one takes the terminator in as an ordinary character, so the output is terminated
        // too. With an explicit length nothing is appended.
        n = std::char_traits<In>::length(text) + 1;
    } else {
        n = static_cast<size_t>(length);
    }
    for (size_t i = 0; i < n;) {
        const char32_t c = decode(text, n, i);
        if (c == invalid || !sink.emit(c))
            return 0;
    }
    // The count can outgrow int when only sizing, as one UTF-16 unit may need three bytes.
    if (sink.used > INT32_MAX)
        return 0;
    return static_cast<int>(sink.used);
}

} // namespace

int ansiToUtf16(const char* text, int length, char16_t* out, int outSize) {
    if (outSize < 0 || (outSize > 0 && out == nullptr))
        return 0;
    auto decode = [](const char* t, size_t n, size_t& i) {
        return decodeUtf8(reinterpret_cast<const unsigned char*>(t), n, i);
    };
    // outSize 0 forces a null output, which makes the sink count even when the caller passed a
    // buffer.
    return convert(text, length, Utf16Sink{outSize == 0 ? nullptr : out, static_cast<size_t>(outSize)},
                   decode);
}

int utf16ToAnsi(const char16_t* text, int length, char* out, int outSize) {
    if (outSize < 0 || (outSize > 0 && out == nullptr))
        return 0;
    return convert(text, length, Utf8Sink{outSize == 0 ? nullptr : out, static_cast<size_t>(outSize)},
                   decodeUtf16);
}

std::optional<std::u16string> ansiToUtf16(std::string_view text) {
    if (text.size() > INT32_MAX)
        return std::nullopt;
    // Answered here because the call below returns 0 for empty input, which would read as a
    // failure.
    if (text.empty())
        return std::u16string();
    const int length = static_cast<int>(text.size());
    // Never more UTF-16 units than UTF-8 bytes.
    std::u16string out(text.size(), u'\0');
    const int used = ansiToUtf16(text.data(), length, out.data(), length);
    if (used == 0)
        return std::nullopt;
    out.resize(static_cast<size_t>(used));
    return out;
}

std::optional<std::string> utf16ToAnsi(std::u16string_view text) {
    // The limit keeps three times the length within int for the outSize argument.
    if (text.size() > INT32_MAX / 3)
        return std::nullopt;
    if (text.empty())
        return std::string();
    const int length = static_cast<int>(text.size());
    // At most three bytes per UTF-16 unit (a surrogate pair gives four for two units).
    std::string out(text.size() * 3, '\0');
    const int used = utf16ToAnsi(text.data(), length, out.data(), static_cast<int>(out.size()));
    if (used == 0)
        return std::nullopt;
    out.resize(static_cast<size_t>(used));
    return out;
}

std::string cutUtf8(const std::string& text, size_t bytes) {
    if (text.size() <= bytes)
        return text;
    // text[end] is the first byte dropped. Cutting 61 C3 A9 to 2 bytes looks at A9, steps back to
    // C3 and keeps only 61.
    size_t end = bytes;
    // Back off over continuation bytes to the start of the character that does not fit.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace platform
