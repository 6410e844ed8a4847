#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The "ANSI code page" of this platform is UTF-8. These converters behave like the Windows
// conversions between that code page and UTF-16 without best-fit mapping, except that text which
// cannot be converted exactly (malformed UTF-8, lone surrogates) fails instead of being replaced.
//
// length -1 means the input is NUL-terminated and the terminator is converted (and counted) too.
// outSize 0 asks for the size the result needs. Returns the number of units (bytes) written or
// needed, or 0 on failure: invalid input, or a result larger than outSize. As on Windows, an empty
// input (length 0) also gives 0.
int ansiToUtf16(const char* text, int length, char16_t* out, int outSize);
int utf16ToAnsi(const char16_t* text, int length, char* out, int outSize);

// The same for whole strings; no value when the text cannot be converted.
std::optional<std::u16string> ansiToUtf16(std::string_view text);
std::optional<std::string> utf16ToAnsi(std::u16string_view text);

// Cuts text to at most bytes, never inside a UTF-8 character.
std::string cutUtf8(const std::string& text, size_t bytes);

} // namespace platform
