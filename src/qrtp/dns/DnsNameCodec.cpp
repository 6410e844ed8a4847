#include "qrtp/dns/DnsNameCodec.h"

#include "base/ezo/Ezo.h"
#include "base/text/ByteBuffer.h"
#include "qrtp/record/QRTPErrors.h"

namespace {

constexpr uint8_t kPointerMark = 0xC0;
constexpr uint8_t kLabelLengthBits = 0x3F;

} // namespace

const DnsNameRules DNS_STRICT_NAME_RULES = {static_cast<int>(DNS_NAME_TEXT_LIMIT / 2), 0, true, true};

bool decodeDnsLabels(const uint8_t* message, size_t length, size_t offset, const DnsNameRules& rules,
                     std::string& text, size_t& end) {
    text.clear();
    size_t position = offset;
    size_t runStart = offset;
    bool jumped = false;
    int pointers = 0;
    for (;;) {
        if (position >= length)
            return false;
        const uint8_t lead = message[position];
        if (lead == 0) {
            if (!jumped)
                end = position + 1;
            return true;
        }
        if ((lead & kPointerMark) == kPointerMark) {
            if (position + 1 >= length || ++pointers > rules.pointerLimit)
                return false;
            const size_t target = static_cast<size_t>(lead & kLabelLengthBits) << 8 | message[position + 1];
            if (target < rules.lowestPointerTarget || (rules.pointersGoBack && target >= runStart))
                return false;
            if (!jumped)
                end = position + 2;
            jumped = true;
            position = runStart = target;
            continue;
        }
        // 0x40 and 0x80 mark label types that are reserved (extended labels, never deployed): their
        // low bits are no length, and read as one they would make an empty label, a name of
        // another shape ("[corp][0x40][example]" would read "corp..example").
        if ((lead & kPointerMark) != 0)
            return false;
        // The bytes of a label are its text whatever their value (only a length byte may start a
        // pointer), except a dot: the text could not tell it from the end of the label, and a
        // name written back from it would be another name ("[.corp][example]" would become
        // three labels, the first of them empty).
        const size_t labelLength = lead & kLabelLengthBits;
        if (labelLength > length - position - 1)
            return false;
        const bool first = text.empty(); // labels are never empty: length 0 ends the name
        const size_t needed = text.size() + (first ? 0 : 1) + labelLength;
        if (needed > DNS_NAME_TEXT_LIMIT)
            return false;
        if (!first)
            text.push_back('.');
        for (size_t i = 0; i < labelLength; ++i) {
            const char c = static_cast<char>(message[position + 1 + i]);
            if ((c == '\0' && !rules.zeroBytesInLabels) || c == '.')
                return false;
            text.push_back(c);
        }
        position += 1 + labelLength;
    }
}

bool encodeDnsLabels(const std::string& text, std::vector<uint8_t>& out) {
    const size_t before = out.size();
    size_t start = 0;
    while (start < text.size()) {
        size_t dot = text.find('.', start);
        if (dot == std::string::npos)
            dot = text.size();
        const size_t part = dot - start;
        if (part == 0)
            break;
        if (part > DNS_LABEL_LIMIT) {
            out.resize(before);
            return false;
        }
        out.push_back(static_cast<uint8_t>(part));
        out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(start),
                   text.begin() + static_cast<std::ptrdiff_t>(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return true;
}

int readDnsName(const uint8_t* data, int length, int position, ByteBuffer* out, int depth) {
    if (data == nullptr || length <= 0 || position < 0 || depth < 0)
        throw Ezo(qrtp::kInvalidDnsRecord);
    DnsNameRules rules = DNS_STRICT_NAME_RULES;
    rules.pointerLimit -= depth;
    std::string text;
    size_t end = 0;
    if (!decodeDnsLabels(data, static_cast<size_t>(length), static_cast<size_t>(position), rules, text, end))
        throw Ezo(qrtp::kInvalidDnsRecord);
    if (out != nullptr) {
        out->append(text);
        out->c_str();
    }
    return static_cast<int>(end) - position;
}

void writeDnsName(const std::string& name, ByteBuffer& out) {
    std::vector<uint8_t> labels;
    if (!encodeDnsLabels(name, labels))
        throw Ezo(qrtp::kInvalidDnsRecord);
    out.append(labels.data(), static_cast<int>(labels.size()));
}
