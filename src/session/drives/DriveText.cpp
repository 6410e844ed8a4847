/*
 * Moves text into and out of fixed-size fields without passing their end.
 */
#include "session/drives/DriveText.h"

#include <algorithm>

namespace drive_text {

bool store(Field& field, std::u16string_view text) {
    if (text.size() > kLongestText)
        return false;
    std::copy(text.begin(), text.end(), field);
    // Clearing the whole rest leaves nothing of a longer earlier text.
    std::fill(field + text.size(), field + kFieldCharacters, u'\0');
    return true;
}

std::u16string read(const Field& field) {
    const char16_t* end = std::find(field, field + kLongestText, u'\0');
    return std::u16string(field, end);
}

} // namespace drive_text
