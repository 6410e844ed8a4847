#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The UTF-16 text fields of the drive records: 259 characters and a NUL.
namespace drive_text {

constexpr size_t kFieldCharacters = 260;
constexpr size_t kLongestText = kFieldCharacters - 1;

using Field = char16_t[kFieldCharacters];

// Copies text with its NUL into field when it fits (false, field untouched, when it does not).
bool store(Field& field, std::u16string_view text);
// The text of a field up to its NUL, at most 259 characters whatever another process wrote there.
std::u16string read(const Field& field);
// Whether the field holds no text.
inline bool isEmpty(const Field& field) {
    return field[0] == u'\0';
}

} // namespace drive_text
