/*
 * Converts names between the label form of DNS messages and dotted text, and unpacks NetBIOS
 * names. Decoding checks each position against the message length before reading and may jump
 * backwards or forwards through pointers; writing produces plain labels only. When decoding fails,
 * text may already hold the labels read so far, so callers must go by the result.
 */
#include "qrtp/DnsName.h"

namespace {

constexpr uint8_t kPointerMark = 0xC0;
constexpr uint8_t kLabelLengthBits = 0x3F;
constexpr size_t kMinimumPointerTarget = 2;
constexpr size_t kNetbiosNameLimit = 256;
constexpr size_t kLabelLimit = 63;

} // namespace

bool decodeDnsName(const uint8_t* message, size_t length, size_t offset, std::string& text, size_t& end) {
    text.clear();
    size_t position = offset;
    bool jumped = false;
    bool first = true;
    int levels = 0;
    for (;;) {
        if (position >= length)
            return false;
        const uint8_t lead = message[position];
        if (lead == 0) {
            // Once a pointer was followed, position lies elsewhere in the message, so end keeps
            // the value set at the first pointer. For a name at 12 made of the label "www" and a
            // pointer, end is 12 + 4 + 2 = 18.
            if (!jumped)
                end = position + 1;
            return true;
        }
        if ((lead & kPointerMark) == kPointerMark) {
            // The count also ends pointer cycles, which would otherwise loop forever without
            // adding any text.
            if (position + 1 >= length || ++levels > DNS_POINTER_LEVELS)
                return false;
            // The low 6 bits of the first byte and the whole second byte form the offset: C0 0C
            // points to 12.
            const size_t target = static_cast<size_t>(lead & kLabelLengthBits) << 8 | message[position + 1];
            if (target < kMinimumPointerTarget)
                return false;
            if (!jumped)
                end = position + 2;
            jumped = true;
            position = target;
            continue;
        }
        // The bytes of a label are its text whatever their value: only a length byte may start a
        // pointer.
        const size_t labelLength = lead & kLabelLengthBits;
        // position is below length here, so the subtraction cannot wrap.
        if (labelLength > length - position - 1)
            return false;
        const size_t needed = text.size() + (first ? 0 : 1) + labelLength;
        if (needed > DNS_NAME_TEXT_LIMIT)
            return false;
        if (!first)
            text.push_back('.');
        for (size_t i = 0; i < labelLength; ++i) {
            const char c = static_cast<char>(message[position + 1 + i]);
            if (c == '\0')
                return false;
            text.push_back(c);
        }
        first = false;
        position += 1 + labelLength;
    }
}

std::string decodeNetbiosName(const std::string& encoded) {
    std::string out;
    // A last letter without a partner is ignored.
    for (size_t i = 0; i + 1 < encoded.size() && out.size() < kNetbiosNameLimit; i += 2) {
        const auto high = static_cast<uint8_t>(encoded[i] - 'A');
        const auto low = static_cast<uint8_t>(encoded[i + 1] - 'A');
        // "EB" gives 4 * 16 + 1 = 0x41, the letter A.
        const auto byte = static_cast<char>(static_cast<uint8_t>(high * 16 + low));
        if (byte == ' ' || byte == '\0')
            break;
        out.push_back(byte);
    }
    return out;
}

// "a.bc" becomes 01 61 02 62 63 00, 6 bytes; an empty text becomes the zero byte alone.
size_t writeDnsLabels(const std::string& text, uint8_t* out, size_t capacity) {
    size_t written = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t dot = text.find('.', start);
        if (dot == std::string::npos)
            dot = text.size();
        const size_t part = dot - start;
        if (part == 0)
            break;
        // The >= keeps a byte free for the closing zero: "a" needs a capacity of 3. A part above
        // 63 would set the length byte's top bits, which mark pointers.
        if (part > kLabelLimit || written + 1 + part >= capacity)
            return 0;
        out[written++] = static_cast<uint8_t>(part);
        for (size_t i = 0; i < part; ++i)
            out[written++] = static_cast<uint8_t>(text[start + i]);
        start = dot + 1;
    }
    if (written >= capacity)
        return 0;
    out[written++] = 0;
    return written;
}
