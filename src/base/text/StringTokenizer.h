#pragma once

#include "base/text/ByteBuffer.h"

#include <string>

// Splits a text at a delimiter character or a delimiter string. The text is neither owned nor
// copied: it must outlive the tokenizer. Adjacent delimiters give empty tokens.
class StringTokenizer {
public:
    StringTokenizer(const char* text, char delimiter);
    // An empty delimiter string never matches: the whole text is one token.
    StringTokenizer(const char* text, const char* delimiter);

    int countTokens();
    bool hasMoreTokens() const;
    // Copies at most size - 1 characters of the next token into buffer and returns it; the rest of
    // a longer token comes with the next call. "" at the end; null when size < 1, and null, passing
    // over the whole token, when it has characters and the buffer has room for none (size 1).
    char* nextToken(char* buffer, int size);
    // The next token, valid until the next call; "" at the end.
    const char* nextToken();
    const char* remainingText() const { return position; }

private:
    int computeTokenCount();
    size_t delimiterAt(const char* at) const; // the delimiter's length when one starts there, else 0
    size_t tokenLength() const;               // characters up to the next delimiter or the end
    void advance(size_t taken, size_t tokenLength);

    int mode;
    char delimiterChar = '\0';
    std::string delimiterString;
    const char* position;
    int remaining = -1;
    ByteBuffer token{0};
};
