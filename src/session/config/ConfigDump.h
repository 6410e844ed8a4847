#pragma once

#include <string>

// The configuration document for the -dumpconfig log: parsed again and written one node a line,
// with the value of every `password` attribute (any letter case, any element) masked, so that
// single sign-on secrets never reach the log. "" when the text does not parse.
std::string maskedConfigurationText(const char* text);

constexpr const char* kMaskedPassword = "********";
