#pragma once

#include <cstdint>

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).

// Writes the text of n bytes and a NUL; returns its length. The output must hold at least
// 2n + 20 bytes; when it does not, "" is written (if there is room for the NUL) and 0 returned.
int base64Encode(const uint8_t* data, int n, char* out, int outSize);

// Decodes groups of four characters up to the first group holding "=" (text after it is ignored).
// Returns the number of bytes written, or -1 for a character that does not belong where it stands
// (whitespace, missing padding) or data that does not fit outSize; never writes beyond outSize.
int base64Decode(const char* text, uint8_t* out, unsigned outSize);
