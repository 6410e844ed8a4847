#pragma once

#include <string>
#include <string_view>

namespace platform {

// Text from outside made safe for one line of a log or a terminal: '\' as "\\", line feed, carriage
// return and tab as "\n", "\r", "\t", and every other byte of a control character (C0, DEL, the C1
// controls U+0080-U+009F, the bidirectional controls U+061C, U+200E, U+200F, U+202A-U+202E and
// U+2066-U+2069) or of invalid UTF-8 (overlong forms and surrogates included) as "\xNN". Valid UTF-8
// text otherwise passes as it is.
void appendEscaped(std::string& out, std::string_view text);
std::string escaped(std::string_view text);

} // namespace platform
