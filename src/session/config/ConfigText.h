#pragma once

#include <cstdint>
#include <string>

class XmlNode;

// Value forms of the ClientConfiguration document.

// "true" without regard to case; anything else, null included, is false.
bool isTrueText(const char* value);
// The text of the first child element of that name (without regard to case); null when absent.
const std::string* childText(const XmlNode& node, const char* name);
// Leading decimal digits after optional whitespace and sign, as atoi reads them; trailing text is
// ignored, no digits give 0 and values beyond the long range saturate.
long decimalValue(const std::string& text);
// A port of the document is read as a link's port is: a value that is no port refuses the document
// (the configuration format error naming the element) rather than naming another port.
uint16_t documentPort(const std::string& text, const char* name);
