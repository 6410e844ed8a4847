#include "platform/process/CommandLineQuote.h"

namespace platform {

std::string quoteCommandLineArgument(std::string_view argument) {
    std::string quoted = "\"";
    size_t slashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++slashes;
        } else if (c == '"') {
            quoted.append(slashes + 1, '\\');
            slashes = 0;
        } else {
            slashes = 0;
        }
        quoted += c;
    }
    // The closing quote must not be read as an escaped one.
    quoted.append(slashes, '\\');
    quoted += '"';
    return quoted;
}

} // namespace platform
