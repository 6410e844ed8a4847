/*
 * Carries an error code with named details and turns them into text through the shared message
 * catalogue. Details come from the constructors, the addDetail calls or parse, which reads code,
 * message and "key=value" pairs from one line. parse also offers its message to the catalogue, so
 * that text can serve other errors with the same code. The formatting methods store no text in the
 * error; they look it up by code at each call.
 */
#include "base/ezo/Ezo.h"

#include "base/ezo/EzoMessageCatalog.h"
#include "base/text/StringUtilities.h"

#include <cstring>
#include <string_view>

Ezo::Ezo(uint32_t code, const char* key, const char* value) : code(code) {
    addDetail(key, value);
}

Ezo::Ezo(uint32_t code, const char* key, const std::string& value) : code(code) {
    addDetail(key, value);
}

Ezo& Ezo::operator=(const Ezo& other) {
    code = other.code;
    details = other.details;
    return *this;
}

Ezo& Ezo::addDetail(const char* key, const char* value) {
    // A null key or value adds no detail, and the chain of calls goes on.
    if (key != nullptr && value != nullptr)
        details.add(key, value);
    return *this;
}

Ezo& Ezo::addDetail(const char* key, const std::string& value) {
    // The value's length comes from the string itself, so it is not measured by looking for a NUL.
    if (key != nullptr)
        details.add(key, static_cast<int32_t>(std::strlen(key)), value.data(),
                    static_cast<int32_t>(value.size()));
    return *this;
}

Ezo& Ezo::addDetail(const char* key, int value) {
    return addDetail(key, std::to_string(value));
}

Ezo& Ezo::addAddressDetail(const char* key, uint32_t address, uint16_t port) {
    // Network byte order: the first byte in memory is the most significant.
    uint8_t a[4];
    uint8_t p[2];
    std::memcpy(a, &address, sizeof a);
    std::memcpy(p, &port, sizeof p);
    // Putting the number together byte by byte gives the same result on little-endian and
    // big-endian machines.
    const uint32_t hostAddress =
        (uint32_t{a[0]} << 24) | (uint32_t{a[1]} << 16) | (uint32_t{a[2]} << 8) | a[3];
    std::string text = ipv4ToString(hostAddress);
    // Port 0 means no port is shown. The bytes 0x1F 0x90 give 31 * 256 + 144 = 8080.
    if (port != 0)
        text += ":" + std::to_string((unsigned{p[0]} << 8) | p[1]);
    return addDetail(key, text);
}

// Adds to the details already present, and replaces the code only if the text starts with a valid
// one. Null text or a length of zero or less changes nothing.
void Ezo::parse(const char* text, int length) {
    if (text == nullptr || length <= 0)
        return;
    // The channel engine hands over the tail of a record: not NUL-terminated.
    const void* nul = std::memchr(text, '\0', static_cast<size_t>(length));
    // The text ends at the first NUL or at length, whichever comes first. The views used below
    // point into this copy, so it must outlive them.
    const std::string copy(text, nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text)
                                                : static_cast<size_t>(length));

    // A leading code: blanks, an optional "+", decimal digits; only 1 to 2^31 - 1 counts.
    size_t pos = 0;
    while (pos < copy.size() && (copy[pos] == ' ' || (copy[pos] >= '\t' && copy[pos] <= '\r')))
        ++pos;
    if (pos < copy.size() && copy[pos] == '+')
        ++pos;
    uint64_t number = 0;
    const size_t digits = pos;
    // Stops as soon as number exceeds 2^31 - 1, so a long run of digits cannot overflow:
    // 99999999999 stops at ten digits with 9999999999.
    while (pos < copy.size() && copy[pos] >= '0' && copy[pos] <= '9' && number <= INT32_MAX)
        number = number * 10 + static_cast<uint64_t>(copy[pos++] - '0');
    const bool pastNumber = pos < copy.size() && copy[pos] >= '0' && copy[pos] <= '9';

    std::string_view rest(copy);
    // If the number does not qualify, code keeps its value and the digits remain part of the
    // message.
    if (pos > digits && number > 0 && number <= INT32_MAX && !pastNumber) {
        code = static_cast<uint32_t>(number);
        // Skips whatever is attached to the number: "12: Open failed" leaves "Open failed".
        const size_t blank = copy.find(' ', pos);
        if (blank == std::string::npos)
            return; // only a code
        rest.remove_prefix(blank + 1);
    }

    // The message text runs up to the first key; each "=" ends a key, the last word before it.
    std::string message(rest);
    // With "Open failed file=a.txt,line=3" the first piece is "Open failed file", giving the
    // message "Open failed" and the key "file" with value "a.txt"; the next piece gives "line"
    // with value "3".
    size_t equals = rest.find('=');
    size_t pieceStart = 0;
    while (equals != std::string_view::npos) {
        const std::string_view piece = rest.substr(pieceStart, equals - pieceStart);
        const size_t blank = piece.rfind(' ');
        const std::string_view key = blank == std::string_view::npos ? piece : piece.substr(blank + 1);
        // Only the first piece can hold the message; in later pieces, words before the key are
        // dropped. If the text starts directly with a key, the message becomes empty.
        if (pieceStart == 0)
            message = blank == std::string_view::npos ? std::string() : std::string(piece.substr(0, blank));
        // A value runs to the next comma, so it may contain blanks and further "=" signs but no
        // comma.
        const size_t comma = rest.find(',', equals + 1);
        const std::string_view value =
            rest.substr(equals + 1, (comma == std::string_view::npos ? rest.size() : comma) - equals - 1);
        details.add(key.data(), static_cast<int32_t>(key.size()), value.data(),
                    static_cast<int32_t>(value.size()));
        if (comma == std::string_view::npos)
            break;
        pieceStart = comma + 1;
        // Text after the last comma that has no "=" is ignored.
        equals = rest.find('=', pieceStart);
    }

    // An empty text would only keep a later catalogue document from giving the code its message.
    if (!message.empty())
        EzoMessageCatalog::instance().insertIfAbsent(code, message, message, std::string(), true);
}

std::string& Ezo::toString(std::string& out) const {
    return formatEzoText(out, *this);
}

std::string Ezo::toString() const {
    std::string out;
    return formatEzoText(out, *this);
}

std::string& Ezo::getUserMessage(std::string& out, bool withCode) const {
    return formatEzoUserMessage(out, *this, withCode);
}

std::string Ezo::getUserMessage(bool withCode) const {
    std::string out;
    return formatEzoUserMessage(out, *this, withCode);
}

std::string Ezo::getUserLine() const {
    return EzoMessageCatalog::instance().formatUserLine(code, details);
}

std::string& formatEzoText(std::string& out, const Ezo& error) {
    // Replaces what out held before; nothing is appended.
    out = EzoMessageCatalog::instance().formatText(error.getCode(), error.getDetails());
    return out;
}

std::string& formatEzoUserMessage(std::string& out, const Ezo& error, bool withCode) {
    out = EzoMessageCatalog::instance().formatUserMessage(error.getCode(), error.getDetails());
    // The code is cut off together with the first blank; a text that does not begin with the code
    // stays whole.
    if (!withCode && out.starts_with(std::to_string(error.getCode())))
        out = substringAfter(out, ' ');
    return out;
}
