#pragma once

#include <string>
#include <string_view>

namespace platform {

// One argument in double quotes, written so that splitCommandLine reads it back unchanged: a quote
// inside becomes \" and the backslashes before a quote (or before the closing one) are doubled.
// Always quoted: an unquoted path with a blank would let a program named by its first word run in
// its place.
std::string quoteCommandLineArgument(std::string_view argument);

} // namespace platform
