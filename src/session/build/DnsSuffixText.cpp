/*
 * Makes the configured suffix list one comma-separated text of bounded length for buildDnsSuffix
 * to split.
 */
#include "session/build/DnsSuffixText.h"

#include "base/log/Logger.h"
#include "base/text/StringUtilities.h"

#include <algorithm>

std::string dnsSuffixText(const std::string& configured) {
    std::string text = configured;
    trim(text);
    // Two blanks in a row give two commas; buildDnsSuffix skips the empty name between them.
    std::replace(text.begin(), text.end(), ' ', ',');
    while (text.size() > kDnsSuffixTextMax) {
        const std::size_t last = text.rfind(',');
        if (last == std::string::npos) {
            LOG_AT(LOG_LEVEL_WARNING, "Acquired DNS suffix length more than 256");
            text.resize(kDnsSuffixTextMax);
            break;
        }
        text.resize(last);
    }
    return text;
}
