#include "base/text/StringTokenizer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int singleCharacter = 1;
constexpr int delimiterText = 2;

} // namespace

StringTokenizer::StringTokenizer(const char* text, char delimiter)
    : mode(singleCharacter), delimiterChar(delimiter), position(text != nullptr ? text : "") {}

StringTokenizer::StringTokenizer(const char* text, const char* delimiter)
    : mode(delimiterText), delimiterString(delimiter != nullptr ? delimiter : ""),
      position(text != nullptr ? text : "") {}

int StringTokenizer::countTokens() {
    return remaining == -1 ? computeTokenCount() : remaining;
}

int StringTokenizer::computeTokenCount() {
    if (*position == '\0')
        return 0;
    // Every starting position counts, so overlapping delimiter strings each count.
    int delimiters = 0;
    for (const char* at = position; *at != '\0'; ++at) {
        if (delimiterAt(at) != 0)
            ++delimiters;
    }
    remaining = delimiters + 1;
    return remaining;
}

bool StringTokenizer::hasMoreTokens() const {
    return *position != '\0';
}

size_t StringTokenizer::delimiterAt(const char* at) const {
    if (mode == singleCharacter)
        return *at == delimiterChar && *at != '\0' ? 1 : 0;
    if (delimiterString.empty())
        return 0;
    return std::strncmp(at, delimiterString.c_str(), delimiterString.size()) == 0 ? delimiterString.size()
                                                                                  : 0;
}

size_t StringTokenizer::tokenLength() const {
    size_t n = 0;
    while (position[n] != '\0' && delimiterAt(position + n) == 0)
        ++n;
    return n;
}

// Moves over the characters handed out; a finished token also takes its delimiter and counts.
void StringTokenizer::advance(size_t taken, size_t fullLength) {
    position += taken;
    if (taken < fullLength)
        return;
    position += delimiterAt(position);
    if (remaining > 0)
        --remaining;
}

char* StringTokenizer::nextToken(char* buffer, int size) {
    if (buffer == nullptr || size < 1)
        return nullptr;
    const size_t full = tokenLength();
    if (full > 0 && size == 1) {
        // No room for a single character: the token is passed over whole and refused. Neither
        // "" (an empty token) nor staying in place would let a caller's loop over the tokens end.
        advance(full, full);
        return nullptr;
    }
    const size_t taken = std::min(full, static_cast<size_t>(size - 1));
    std::memcpy(buffer, position, taken);
    buffer[taken] = '\0';
    if (*position != '\0')
        advance(taken, full);
    return buffer;
}

const char* StringTokenizer::nextToken() {
    const size_t full = tokenLength();
    // Room for the NUL below the buffer's limit; a longer token comes in pieces.
    const size_t taken = std::min<size_t>(full, ByteBuffer::sizeLimit - 2);
    token.clear();
    const char* text = token.append(position, static_cast<int>(taken)) ? token.c_str() : nullptr;
    if (text == nullptr)
        return "";
    if (*position != '\0')
        advance(taken, full);
    return text;
}
