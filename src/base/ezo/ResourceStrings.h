#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

namespace platform {
class StringTable;
}

// Texts of the string table, formatted with printf rules. Only the program's own string-table
// texts are ever used as formats: a missing entry gives an empty result and nothing is formatted.
// Texts from outside (catalogue, Access Point, user input) go in as arguments, never as formats.

// The program's own table.
std::string& FormatResourceString(std::string& out, unsigned id, ...);
std::string FormatResourceString(unsigned id, ...);

// The table of the given module (null: the program's own), which also becomes the current
// resource module.
std::string& loadResourceString(std::string& out, const platform::StringTable* module, unsigned id, ...);

// printf-style into at most 1023 bytes (cut at a character boundary when longer).
std::string& formatString(std::string& out, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
