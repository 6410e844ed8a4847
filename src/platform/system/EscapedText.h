#pragma once

#include <string>
#include <string_view>

namespace platform {

// Text from outside made safe for one line of a log or a terminal: '\' as "\\", line feed, carriage
// return and tab as "\n", "\r", "\t", and every other byte of a control character (C0, DEL, the C1
// controls U+0080-U+009F) or of invalid UTF-8 as "\xNN". Valid UTF-8 text otherwise passes as it is.
void appendEscaped(std::string& out, std::string_view text);
std::string escaped(std::string_view text);

} // namespace platform
