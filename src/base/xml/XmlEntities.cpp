/*
 * Translates between single characters and their named references by linear search over a small
 * table, where the first matching entry wins. The string forms size a buffer and leave the work to
 * the buffer forms, which keep within the given length. The constructor fills the table and the
 * other methods only read it.
 */
#include "base/xml/XmlEntities.h"

#include <cstring>

namespace {

// Index of the last byte of Entry::reference, so the two sizes must change together.
constexpr int maxReferenceLength = 10;

bool startsWithReference(const char* text, const XmlEntities::Entry& entry) {
    // strncmp stops at the text's NUL, so a reference longer than the rest of the text is safe.
    return std::strncmp(text, entry.reference, entry.referenceLength) == 0;
}

} // namespace

XmlEntities::XmlEntities(const Entry* source, int count) {
    for (int i = 0; source != nullptr && i < count; ++i) {
        Entry entry = source[i];
        // The NUL must be set before strlen runs, which would read on if all 11 bytes were filled.
        entry.reference[maxReferenceLength] = '\0';
        entry.referenceLength = static_cast<int>(std::strlen(entry.reference));
        if (entry.referenceLength > 0)
            entries.push_back(entry);
    }
}

const XmlEntities::Entry* XmlEntities::findByChar(char c) const {
    for (const Entry& entry : entries) {
        if (entry.character == c)
            return &entry;
    }
    return nullptr;
}

const XmlEntities::Entry* XmlEntities::findByReference(const char* text) const {
    if (text == nullptr)
        return nullptr;
    for (const Entry& entry : entries) {
        if (startsWithReference(text, entry))
            return &entry;
    }
    return nullptr;
}

int XmlEntities::countSpecialChars(const char* text) const {
    int count = 0;
    for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
        if (findByChar(*p) != nullptr)
            ++count;
    }
    return count;
}

int XmlEntities::decode(const char* text, char* out, int outLength) const {
    if (out == nullptr || outLength <= 0)
        return 0;
    int written = 0;
    for (const char* p = text; p != nullptr && *p != '\0' && written < outLength - 1; ++written) {
        // An '&' that starts no known reference is copied like any other character. Output is not
        // scanned again, so "&amp;lt;" becomes "&lt;" and stays that way.
        const Entry* entry = findByReference(p);
        out[written] = entry != nullptr ? entry->character : *p;
        p += entry != nullptr ? entry->referenceLength : 1;
    }
    out[written] = '\0';
    return written;
}

int XmlEntities::encode(const char* text, char* out, int outLength) const {
    if (out == nullptr || outLength <= 0)
        return 0;
    int written = 0;
    for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
        const Entry* entry = findByChar(*p);
        const char* piece = entry != nullptr ? entry->reference : p;
        const int length = entry != nullptr ? entry->referenceLength : 1;
        // Ends at the first piece that does not fit, even if a later one would. For "a&" and
        // outLength 6, 'a' makes written 1, then 1 + 5 exceeds 5, so the result is "a".
        if (written + length > outLength - 1)
            break;
        std::memcpy(out + written, piece, length);
        written += length;
    }
    out[written] = '\0';
    return written;
}

std::string XmlEntities::decode(const char* text) const {
    if (text == nullptr)
        return {};
    // Decoding never lengthens the text.
    std::string result(std::strlen(text) + 1, '\0');
    result.resize(decode(text, result.data(), static_cast<int>(result.size())));
    return result;
}

std::string XmlEntities::encode(const char* text) const {
    if (text == nullptr)
        return {};
    const int special = countSpecialChars(text);
    if (special == 0)
        return text;
    // An upper bound, with 1 for the NUL: "a<b" gets 3 + 10 + 1 = 14 bytes, its encoded form fills
    // 6, and the resize below cuts the rest.
    std::string result(std::strlen(text) + maxReferenceLength * static_cast<size_t>(special) + 1, '\0');
    result.resize(encode(text, result.data(), static_cast<int>(result.size())));
    return result;
}

XmlEntities* XmlEntities::getDefault() {
    static const Entry defaults[] = {
        {'&', "&amp;", 5}, {'"', "&quot;", 6}, {'\'', "&apos;", 6}, {'<', "&lt;", 4}, {'>', "&gt;", 4},
    };
    // Left alive at exit so parses on late threads still find it.
    static XmlEntities* table = new XmlEntities(defaults, sizeof defaults / sizeof defaults[0]);
    return table;
}
