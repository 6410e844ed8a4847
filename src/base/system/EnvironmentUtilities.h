#pragma once

#include <cstddef>
#include <string>

// Environment-variable references are names between two percent signs. %TEMP% and %TMP% always
// stand for the calling user's private temporary folder (platform::Paths::privateTempFolder), never
// for the shared /tmp; other names come from the process environment. These functions throw
// std::runtime_error only when the private folder exists but is not safe to use.

// The text split at every '%' into alternating literal parts and names: a non-empty name becomes
// the variable's value (empty when unset), an empty name (a doubled '%') a single '%'; a final name
// without a closing '%' is expanded as well. A null text gives "".
std::string expandEnvironmentVariables(const char* text);
void expandEnvironmentVariables(std::string& out, const char* text);

// The system's form of expansion: a reference to an unset name, an empty name and an unterminated
// one stay as written. False (out unchanged) when the result with its terminating NUL would need
// more than bufferSize bytes, or when %TEMP% cannot be provided.
bool expandEnvironmentStrings(std::string& out, const std::string& text, std::size_t bufferSize);

// Removes leading whitespace; when the text then starts with '%' and holds another '%' later, the
// part from the start through the last '%' is replaced by its expansion (system form, at most 520
// bytes). When that expansion fails the text keeps its percent signs.
void expandLeadingEnvironmentVariable(std::string& path);

// A file path written the system's way ("%TEMP%\debug.txt", from a setting): its leading
// variable expanded and every '\' turned into '/'; "" when the private temporary folder is not
// safe to use. Never throws.
std::string expandedSettingPath(std::string path);
