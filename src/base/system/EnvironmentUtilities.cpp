/*
 * Replaces variable names between percent signs by their values. Two expanders walk the text in
 * different ways: one splits it at each '%', the other keeps references it cannot resolve as
 * written and limits the size of the result. Both get their values from lookUp, so the
 * temporary-folder names are treated alike everywhere. The two path functions build on the second
 * expander and touch only a text whose first character after whitespace is '%'.
 */
#include "base/system/EnvironmentUtilities.h"

#include "base/text/StringUtilities.h"
#include "platform/files/Paths.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace {

// The value of a variable; false when it is unset. The temporary-folder names never reach the
// environment: an inherited TEMP=/tmp must not send our files to a shared folder.
bool lookUp(std::string_view name, std::string& value) {
    // getenv needs a NUL after the name, and a view into the middle of a text has none, hence the
    // copy.
    const std::string key(name);
    if (compareNoCase(key, "TEMP") == 0 || compareNoCase(key, "TMP") == 0) {
        value = platform::Paths::privateTempFolder();
        return true;
    }
    const char* found = std::getenv(key.c_str());
    if (found == nullptr)
        return false;
    value = found;
    return true;
}

} // namespace

// The result is built apart and moved into out at the end, so text may point into out, and out
// keeps its value when lookUp throws.
void expandEnvironmentVariables(std::string& out, const char* text) {
    std::string result;
    if (text != nullptr) {
        bool inName = false;
        std::string value;
        // Each '%' flips between literal and name. With HOME=/h, "a%HOME%b%%c" splits into a,
        // HOME, b, an empty name and c, giving "a/hb%c".
        for (const char* part = text;; inName = !inName) {
            const char* percent = std::strchr(part, '%');
            const std::string_view piece(part, percent != nullptr ? percent - part : std::strlen(part));
            if (!inName)
                result += piece;
            else if (piece.empty())
                result += '%';
            else if (lookUp(piece, value))
                result += value;
            // Tested after the piece is handled, so the text behind the last '%' still counts:
            // "50%" ends in an empty name and stays "50%".
            if (percent == nullptr)
                break;
            part = percent + 1;
        }
    }
    out = std::move(result);
}

std::string expandEnvironmentVariables(const char* text) {
    std::string out;
    expandEnvironmentVariables(out, text);
    return out;
}

bool expandEnvironmentStrings(std::string& out, const std::string& text, std::size_t bufferSize) {
    std::string result;
    std::string value;
    try {
        std::size_t i = 0;
        while (i < text.size()) {
            if (text[i] != '%') {
                result += text[i++];
                continue;
            }
            const std::size_t close = text.find('%', i + 1);
            if (close == std::string::npos) {
                result.append(text, i, std::string::npos);
                break;
            }
            const std::string_view name(text.data() + i + 1, close - i - 1);
            if (!name.empty() && lookUp(name, value)) {
                result += value;
                i = close + 1;
            } else {
                // Kept as written; its closing '%' may open the next reference.
                result += '%';
                result += name;
                // Goes on at the closing '%' and not behind it: with A unset and HOME=/h,
                // "%A%HOME%" becomes "%A/h".
                i = close;
            }
        }
    } catch (const std::runtime_error&) {
        return false;
    }
    // The added 1 is the NUL: 519 characters just fit a bufferSize of 520.
    if (result.size() + 1 > bufferSize)
        return false;
    out = std::move(result);
    return true;
}

void expandLeadingEnvironmentVariable(std::string& path) {
    const std::size_t start = path.find_first_not_of(" \t\r\n\v\f");
    path.erase(0, start == std::string::npos ? path.size() : start);
    if (path.empty() || path[0] != '%')
        return;
    const std::size_t last = path.rfind('%');
    // The only '%' is the first character, so there is no reference to expand.
    if (last == 0)
        return;
    std::string expanded;
    // The size limit covers the expanded part alone; the rest of the path is appended whatever its
    // length.
    if (expandEnvironmentStrings(expanded, path.substr(0, last + 1), 520))
        path = expanded + path.substr(last + 1);
}

std::string expandedSettingPath(std::string path) {
    try {
        expandLeadingEnvironmentVariable(path);
    } catch (const std::runtime_error&) {
        return {};
    }
    // Done after the expansion, so backslashes that came from a variable's value are turned as
    // well.
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}
