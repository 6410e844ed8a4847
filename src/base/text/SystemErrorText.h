#pragma once

#include <cstdint>
#include <string>

// The system's text for a Windows or Winsock error number, for log lines and messages: the text
// without trailing blanks, CR and LF, then " [", the number in decimal and "]". When the system
// has no text, only the number in decimal.
std::string systemErrorText(uint32_t code);
std::string& systemErrorText(std::string& out, uint32_t code);
