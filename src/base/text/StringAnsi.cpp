/*
 * Converts between the platform's ANSI code page and UTF-16, for raw buffers and for strings. The
 * raw forms first ask the platform for the size needed, then convert only if it fits; the string
 * forms bring a scratch buffer and return "" on failure.
 */
#include "base/text/StringUtilities.h"

#include "platform/system/Text.h"

#include <cstring>

// A null text counts as success and leaves the buffer untouched.
bool ansiToWide(const char* text, char16_t* buffer, int bufferBytes) {
    if (text == nullptr)
        return true;
    const int needed = platform::ansiToUtf16(text, -1, nullptr, 0); // with the terminator
    // needed counts UTF-16 units, bufferBytes bytes: "abc" needs 4 units, so 8 bytes.
    if (needed == 0 || buffer == nullptr || 2 * int64_t{needed} > bufferBytes)
        return false;
    std::memset(buffer, 0, static_cast<size_t>(bufferBytes));
    return platform::ansiToUtf16(text, -1, buffer, bufferBytes / 2) != 0;
}

std::u16string& ansiToWideString(std::u16string& out, const std::string& text) {
    out.clear();
    // Keeps twice the scratch size, passed on as an int, from overflowing.
    if (text.size() >= INT32_MAX / 2 - 1)
        return out;
    std::u16string scratch(text.size() + 1, u'\0');
    if (ansiToWide(text.c_str(), scratch.data(), static_cast<int>(2 * scratch.size())))
        out.assign(scratch.c_str());
    return out;
}

std::u16string ansiToWideString(const std::string& text) {
    std::u16string out;
    return ansiToWideString(out, text);
}

bool wideToAnsi(const char16_t* text, char* out, int size) {
    if (text == nullptr)
        return true;
    const int needed = platform::utf16ToAnsi(text, -1, nullptr, 0); // with the NUL
    if (needed != 0 && out != nullptr && needed <= size && platform::utf16ToAnsi(text, -1, out, size) != 0)
        return true;
    // Any failure leaves an empty string rather than a partial conversion.
    if (out != nullptr && size >= 1)
        out[0] = '\0';
    return false;
}

std::string& wideToAnsi(std::string& out, const std::u16string& text) {
    out.clear();
    // The largest size let through, 715827882, gives a scratch of exactly INT32_MAX bytes.
    if (text.size() > (INT32_MAX - 1) / 3)
        return out;
    // Up to three bytes per UTF-16 unit in this code page, plus the NUL.
    std::string scratch(3 * text.size() + 1, '\0');
    if (wideToAnsi(text.c_str(), scratch.data(), static_cast<int>(scratch.size())))
        out.assign(scratch.c_str());
    return out;
}

std::string wideToAnsi(const std::u16string& text) {
    std::string out;
    return wideToAnsi(out, text);
}
