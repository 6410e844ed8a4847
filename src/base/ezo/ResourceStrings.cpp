/*
 * Looks up a message format by number in a string table and fills it printf-style. The variadic
 * functions pass their list to formatResource, which loads and converts the text and lets
 * formatInto write the result; formatString skips the table and starts from a given format. The
 * arguments must match the stored format, and a missing entry gives an empty string.
 */
#include "base/ezo/ResourceStrings.h"

#include "base/text/StringUtilities.h"
#include "platform/system/StringTable.h"

#include <cstdio>
#include <vector>

namespace {

// Formats into out, at most limit bytes when limit is not 0; a cut never splits a UTF-8 character.
void formatInto(std::string& out, const char* format, va_list args, size_t limit) {
    // Measuring uses up a va_list, so it runs on a copy and args is left for the second pass. out
    // is cleared in between, so no argument may point into it.
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    out.clear();
    if (needed <= 0)
        return;
    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    size_t n = static_cast<size_t>(needed);
    if (limit != 0 && n > limit) {
        n = limit;
        // If a two-byte character starts at byte 1022, a limit of 1023 cuts at 1022.
        while (n > 0 && (static_cast<unsigned char>(buffer[n]) & 0xC0) == 0x80)
            --n; // buffer[n] continues the character that would be cut
    }
    out.assign(buffer.data(), n);
}

// The entry as the resource loader gives it, in the ANSI code page; "" when missing.
bool loadText(const platform::StringTable& table, unsigned id, std::string& text) {
    std::u16string wide;
    if (!table.loadWide(id, wide))
        return false;
    text = wideToAnsi(wide);
    return true;
}

std::string& formatResource(std::string& out, const platform::StringTable& table, unsigned id, va_list args) {
    std::string format;
    if (!loadText(table, id, format)) {
        out.clear();
        return out;
    }
    formatInto(out, format.c_str(), args, 0);
    return out;
}

} // namespace

std::string& FormatResourceString(std::string& out, unsigned id, ...) {
    va_list args;
    va_start(args, id);
    formatResource(out, platform::StringTable::program(), id, args);
    va_end(args);
    return out;
}

std::string FormatResourceString(unsigned id, ...) {
    std::string out;
    va_list args;
    va_start(args, id);
    formatResource(out, platform::StringTable::program(), id, args);
    va_end(args);
    return out;
}

std::string& loadResourceString(std::string& out, const platform::StringTable* module, unsigned id, ...) {
    // Called even when the load then finds nothing, and not undone here.
    platform::StringTable::setResourceModule(module);
    va_list args;
    va_start(args, id);
    formatResource(out, platform::StringTable::orProgram(module), id, args);
    va_end(args);
    return out;
}

std::string& formatString(std::string& out, const char* format, va_list args) {
    if (format == nullptr) {
        out.clear();
        return out;
    }
    formatInto(out, format, args, 1023);
    return out;
}
