#pragma once

// Free functions over single-byte strings (UTF-8 on this platform), UTF-16 strings and
// NUL-terminated text. None keeps state, takes a lock or throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Trimming and cutting. Whitespace here is blank, tab, CR and LF.
void trim(std::string& text);
void trimLeft(std::string& text);
void trimRight(std::string& text);
void trimTrailingNewlines(std::string& text);
void stripTrailingChar(std::string& text, char c);
void trimTrailingBlanks(std::string& text); // tabs first, then blanks
// The trimmed part before the first separator; the whole text, untrimmed, when there is none.
std::string substringBefore(const std::string& text, char separator);
std::string substringBefore(const std::string& text, const std::string& separator);
// The trimmed part after the first separator; empty when there is none.
std::string substringAfter(const std::string& text, char separator);
std::string substringAfter(const std::string& text, const std::string& separator);
// Cuts the text at *cursor at the first of the delimiters (overwritten with NUL) and moves the
// cursor behind it; the last piece sets the cursor to null. Null for a null cursor.
char* splitToken(char** cursor, const char* delimiters);

// Comparison and search. The NoCase functions fold ASCII letters and the Latin-1 small letters
// U+00E0-U+00FE (as their UTF-8 byte pairs); compareNoCase folds ASCII letters only.
int compareNoCase(const std::string& a, const std::string& b);
bool startsWith(const std::string& text, const char* prefix);
bool startsWithNoCase(const std::string& text, const std::string& prefix);
bool startsWithNoCase(const char* text, const char* prefix);
bool endsWithNoCase(const std::string& text, const std::string& suffix);
bool contains(const std::string& text, const std::string& part);
const char* findNoCase(const char* text, const char* pattern); // null when absent
bool containsNoCase(const std::string& text, const std::string& part);
// "*x" suffix, "x*" prefix, "*x*" substring, else whole text; a "*" inside means itself.
bool wildcardMatch(const std::string& text, const std::string& pattern);
std::string toUpper(const std::string& text);
void replaceChar(char* text, char from, char to, int length = -1); // -1: up to the NUL
// Replaces every occurrence of search in text, resuming after each replacement.
void replaceAll(const std::string& search, std::string& text, const std::string& replacement);

// Numbers, hexadecimal and URLs.
std::string intToString(long value);
std::string& ipv4ToString(uint32_t hostOrderAddress, std::string& out);
std::string ipv4ToString(uint32_t hostOrderAddress);
// -1 for an empty text; otherwise the leading decimal value (leading whitespace and a sign
// allowed); a 0 gives -1 when the first byte is a control character from 1 to 9.
int stringToInt(const std::string& text);
uint64_t stringToUInt64(const char* text); // leading digits; saturates; 0 for null
// A port as the user wrote it: decimal digits only, 1 to 65535; none for anything else, so that no
// text names a port other than the one written.
std::optional<uint16_t> decimalPort(std::string_view text);
int hexDigitValue(char c);             // -1 for a non-digit
int hexToInt(const std::string& text); // -1 for an empty text
// Lower-case hexadecimal, NUL-terminated; byte i is written only while 2i + 2 < size.
void bytesToHex(const uint8_t* bytes, int n, char* buffer, int size);
std::string& bytesToHexString(std::string& out, const uint8_t* data, int n);
std::string bytesToHexString(const uint8_t* data, uint16_t n);
void urlDecode(std::string& text); // "%xx" escapes; "+" stays

// UTF-8, UTF-16 and Latin-1.
// Lenient decoder: continuation bytes are not checked and code points keep their low 16 bits.
// Returns the units written (a 0 follows them), or -1 for a stray continuation or 0xFE/0xFF byte,
// or when the units and their terminator do not fit.
int utf8Decode(const char* bytes, int n, char16_t* buffer, int units);
// Each unit by itself (surrogates too), NUL-terminated; -1 when the buffer is too small.
int utf8Encode(const char16_t* units, int n, char* buffer, int size);
void utf8ToWide(const char* bytes, int n, std::u16string& out); // empty on failure
std::u16string utf8ToWstring(const char* text);
void wideToUtf8(const char16_t* units, int n, std::string& out); // empty on failure
std::string wideToUtf8String(const char16_t* text);
// Units above 0xFF become the byte 0xFF; invalid UTF-8 gives an empty text.
void utf8ToLatin1(const char* text, std::string& out);
// NUL-terminated; the length, or -1 when the buffer is too small.
int latin1ToUtf8(const char* bytes, int n, char* buffer, int size);
int latin1ToUtf8(const char* bytes, int n, std::string& out); // out: up to the first NUL

// The ANSI code page (platform/Text.h). A null text converts to nothing and succeeds; a result
// that does not fit, or text that cannot be converted, fails.
bool ansiToWide(const char* text, char16_t* buffer, int bufferBytes); // zeroes the buffer first
std::u16string ansiToWideString(const std::string& text);             // empty on failure
std::u16string& ansiToWideString(std::u16string& out, const std::string& text);
bool wideToAnsi(const char16_t* text, char* out, int size); // on failure out holds ""
std::string wideToAnsi(const std::u16string& text);         // empty on failure
std::string& wideToAnsi(std::string& out, const std::u16string& text);
