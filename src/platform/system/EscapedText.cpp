#include "platform/system/EscapedText.h"

#include <cstdint>
#include <cstdio>

namespace platform {
namespace {

void appendByte(std::string& out, unsigned char byte) {
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    out += text;
}

struct Sequence {
    size_t length = 0; // 0: no well-formed sequence
    uint32_t point = 0;
};

// The well-formed UTF-8 sequence at the start of text (no overlong form, no surrogate, nothing
// beyond U+10FFFF).
Sequence sequenceAt(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    size_t length = 0;
    uint32_t lowest = 0;
    uint32_t point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        lowest = 0x80;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = 0x800;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = 0x10000;
        point = lead & 0x07;
    } else {
        return {};
    }
    if (text.size() < length)
        return {};
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return {};
        point = point << 6 | (next & 0x3F);
    }
    if (point < lowest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return {};
    return {length, point};
}

// A terminal takes the C1 controls as commands (U+009B starts one), and the bidirectional controls
// reorder what follows them on the line, so that a name can show text other than it holds.
bool isControl(uint32_t point) {
    return (point >= 0x80 && point <= 0x9F) || point == 0x061C || point == 0x200E || point == 0x200F ||
           (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

} // namespace

void appendEscaped(std::string& out, std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            if (byte == '\\')
                out += "\\\\";
            else if (byte == '\n')
                out += "\\n";
            else if (byte == '\r')
                out += "\\r";
            else if (byte == '\t')
                out += "\\t";
            else if (byte < 0x20 || byte == 0x7F)
                appendByte(out, byte);
            else
                out += static_cast<char>(byte);
            ++at;
            continue;
        }
        const Sequence sequence = sequenceAt(text.substr(at));
        const size_t length = sequence.length;
        if (length == 0 || isControl(sequence.point)) {
            const size_t count = length == 0 ? 1 : length;
            for (size_t i = 0; i < count; ++i)
                appendByte(out, static_cast<unsigned char>(text[at + i]));
            at += count;
            continue;
        }
        out.append(text.substr(at, length));
        at += length;
    }
}

std::string escaped(std::string_view text) {
    std::string out;
    appendEscaped(out, text);
    return out;
}

} // namespace platform
