/*
 * Compares, searches and edits byte strings, with two different notions of case. The prefix,
 * suffix and substring tests and toUpper go through foldAt, which also folds accented Latin-1
 * letters; compareNoCase folds ASCII only. wildcardMatch chooses among them by where the stars
 * stand, so its notion of case depends on the pattern.
 */
#include "base/text/StringUtilities.h"

#include <algorithm>
#include <cstring>

namespace {

unsigned char byteAt(const char* s, size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// Folds ASCII small letters and, since text is UTF-8, the Latin-1 small letters U+00E0-U+00FE
// (0xC3 followed by 0xA0-0xBE) to upper case. Both keep their byte length, so folded texts line up
// byte for byte; folding bytes 0xE0-0xFE on their own would break UTF-8 lead bytes.
unsigned char foldAt(const char* s, size_t i) {
    // "é" is C3 A9: the second byte follows C3 and becomes 89, which makes "É". The look back is
    // limited to i > 0, so the first byte never reads before the text.
    const unsigned char c = byteAt(s, i);
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned char>(c - 0x20);
    if (c >= 0xA0 && c <= 0xBE && i > 0 && byteAt(s, i - 1) == 0xC3)
        return static_cast<unsigned char>(c - 0x20);
    return c;
}

// The caller must make sure that at + n stays within text and n within part.
bool equalNoCaseAt(const char* text, size_t at, const char* part, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        if (foldAt(text, at + k) != foldAt(part, k))
            return false;
    }
    return true;
}

// Position of the first case-folded occurrence, or npos; an empty part matches at 0.
size_t findFolded(const char* text, size_t textLength, const char* part, size_t partLength) {
    if (partLength > textLength)
        return std::string::npos;
    // Written as a sum, since a difference of the unsigned lengths could wrap.
    for (size_t at = 0; at + partLength <= textLength; ++at) {
        if (equalNoCaseAt(text, at, part, partLength))
            return at;
    }
    return std::string::npos;
}

int lowerAscii(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
}

} // namespace

// Orders by the first differing byte, and a text before any longer one that begins with it.
// Letters fold to small ones, which places "_" (0x5F) before "Z" (folded to 0x7A).
int compareNoCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int difference = lowerAscii(byteAt(a.data(), i)) - lowerAscii(byteAt(b.data(), i));
        if (difference != 0)
            return difference;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool startsWith(const std::string& text, const char* prefix) {
    if (prefix == nullptr)
        return true;
    const size_t n = std::strlen(prefix);
    return text.size() >= n && text.compare(0, n, prefix) == 0;
}

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    return prefix.size() <= text.size() && equalNoCaseAt(text.data(), 0, prefix.data(), prefix.size());
}

// A null prefix matches even a null text; a null text otherwise matches only "".
bool startsWithNoCase(const char* text, const char* prefix) {
    if (prefix == nullptr)
        return true;
    if (text == nullptr)
        return *prefix == '\0';
    const size_t n = std::strlen(prefix);
    return std::strlen(text) >= n && equalNoCaseAt(text, 0, prefix, n);
}

bool endsWithNoCase(const std::string& text, const std::string& suffix) {
    // The length test must come first, or the unsigned subtraction would wrap.
    return suffix.size() <= text.size() &&
           equalNoCaseAt(text.data(), text.size() - suffix.size(), suffix.data(), suffix.size());
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const char* findNoCase(const char* text, const char* pattern) {
    if (text == nullptr || pattern == nullptr)
        return nullptr;
    const size_t at = findFolded(text, std::strlen(text), pattern, std::strlen(pattern));
    // Folding keeps byte positions, so the index also holds in the original text. An empty pattern
    // gives text itself.
    return at == std::string::npos ? nullptr : text + at;
}

bool containsNoCase(const std::string& text, const std::string& part) {
    return findFolded(text.data(), text.size(), part.data(), part.size()) != std::string::npos;
}

// A star has meaning only as the first or last character: "*.log" tests the end, "ab*" the
// beginning, "*ab*" any place. In "a*b" it is an ordinary character.
bool wildcardMatch(const std::string& text, const std::string& pattern) {
    if (pattern.empty())
        return text.empty();
    const bool leading = pattern.front() == '*';
    const bool trailing = pattern.back() == '*';
    if (leading && !trailing)
        return endsWithNoCase(text, pattern.substr(1));
    if (trailing && !leading)
        return startsWithNoCase(text, pattern.substr(0, pattern.size() - 1));
    if (leading && trailing) {
        // A lone "*" is both first and last, so it lands here; the length computed below would
        // wrap for it.
        if (pattern.size() <= 2)
            return true; // "*" and "**"
        return containsNoCase(text, pattern.substr(1, pattern.size() - 2));
    }
    return compareNoCase(text, pattern) == 0;
}

std::string toUpper(const std::string& text) {
    std::string upper(text);
    for (size_t i = 0; i < text.size(); ++i)
        upper[i] = static_cast<char>(foldAt(text.data(), i));
    return upper;
}

void replaceChar(char* text, char from, char to, int length) {
    if (text == nullptr)
        return;
    // With length -1 the text runs to its NUL; otherwise exactly length characters are visited,
    // NULs included.
    for (int i = 0; length == -1 ? text[i] != '\0' : i < length; ++i) {
        if (text[i] == from)
            text[i] = to;
    }
}

void replaceAll(const std::string& search, std::string& text, const std::string& replacement) {
    if (search.empty())
        return; // would match everywhere without ever moving on
    // The search resumes behind the inserted text, so a replacement containing the search text
    // cannot loop: "a" to "aa" turns "aba" into "aabaa". Matches formed by a replacement stay:
    // "aa" to "a" turns "aaa" into "aa".
    for (size_t at = text.find(search); at != std::string::npos;
         at = text.find(search, at + replacement.size())) {
        text.replace(at, search.size(), replacement);
    }
}
