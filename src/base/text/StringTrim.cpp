/*
 * Trims strings in place and cuts them at separators. The substring functions only locate the
 * separator and leave the cutting to before and after, which trim their result through trimmed.
 * splitToken works apart from these, on a writable character array that it modifies, with the
 * caller's cursor as its only state.
 */
#include "base/text/StringUtilities.h"

#include <cstring>

namespace {

constexpr const char* whitespace = " \t\r\n";

std::string trimmed(std::string text) {
    trim(text);
    return text;
}

// Shared by both separator forms: npos when absent.
std::string before(const std::string& text, size_t at) {
    if (text.empty())
        return std::string();
    if (at == std::string::npos)
        return text;
    return trimmed(text.substr(0, at));
}

std::string after(const std::string& text, size_t at, size_t separatorLength) {
    if (at == std::string::npos)
        return std::string();
    // A found separator ends within the text, so substr gets a start of at most size(), which is
    // valid and gives "".
    return trimmed(text.substr(at + separatorLength));
}

} // namespace

void trim(std::string& text) {
    trimLeft(text);
    trimRight(text);
}

void trimLeft(std::string& text) {
    // For a text of whitespace only the search gives npos, and the erase empties it.
    text.erase(0, text.find_first_not_of(whitespace));
}

void trimRight(std::string& text) {
    const size_t last = text.find_last_not_of(whitespace);
    text.erase(last == std::string::npos ? 0 : last + 1);
}

void trimTrailingNewlines(std::string& text) {
    const size_t last = text.find_last_not_of("\r\n");
    text.erase(last == std::string::npos ? 0 : last + 1);
}

void stripTrailingChar(std::string& text, char c) {
    const size_t last = text.find_last_not_of(c);
    text.erase(last == std::string::npos ? 0 : last + 1);
}

void trimTrailingBlanks(std::string& text) {
    // The order matters: "a \t" becomes "a", but "a\t " keeps its tab.
    stripTrailingChar(text, '\t');
    stripTrailingChar(text, ' ');
}

std::string substringBefore(const std::string& text, char separator) {
    return before(text, text.find(separator));
}

std::string substringBefore(const std::string& text, const std::string& separator) {
    return before(text, text.find(separator));
}

std::string substringAfter(const std::string& text, char separator) {
    return after(text, text.find(separator), 1);
}

std::string substringAfter(const std::string& text, const std::string& separator) {
    return after(text, text.find(separator), separator.size());
}

char* splitToken(char** cursor, const char* delimiters) {
    if (cursor == nullptr || *cursor == nullptr)
        return nullptr;
    char* token = *cursor;
    // Adjacent delimiters give empty pieces: "a,,b" yields "a", "" and "b". Without delimiters the
    // whole rest is one piece.
    char* end = token + std::strcspn(token, delimiters != nullptr ? delimiters : "");
    if (*end == '\0') {
        *cursor = nullptr;
    } else {
        *end = '\0';
        *cursor = end + 1;
    }
    return token;
}
