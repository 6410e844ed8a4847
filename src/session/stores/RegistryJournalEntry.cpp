/*
 * Packs one journal entry into bytes and unpacks it again. Both directions go through the fields
 * in the same order, so a change in encode needs the same change in decode. The readers share one
 * offset, which each moves on only after its check passes, so it never goes beyond the end of the
 * bytes.
 */
#include "session/stores/RegistryJournalEntry.h"

#include <algorithm>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first: 0x80000001 is written as 01 00 00 80.
void putU32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void putText(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// The readers move offset past what they read and fail, offset unchanged, past the end of bytes.
bool readU32(const Bytes& bytes, std::size_t& offset, std::uint32_t& value) {
    if (bytes.size() - offset < 4)
        return false;
    value = 0;
    for (std::size_t i = 4; i-- > 0;)
        value = value << 8 | bytes[offset + i];
    offset += 4;
    return true;
}

bool readText(const Bytes& bytes, std::size_t& offset, std::string& value) {
    const auto start = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto end = std::find(start, bytes.end(), 0);
    if (end == bytes.end())
        return false;
    value.assign(start, end);
    offset += value.size() + 1;
    return true;
}

bool readData(const Bytes& bytes, std::size_t& offset, std::uint32_t length, Bytes& value) {
    // Comparing with what is left, rather than adding length to offset, keeps a huge length from
    // overflowing the sum.
    if (bytes.size() - offset < length)
        return false;
    const auto start = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
    value.assign(start, start + length);
    offset += length;
    return true;
}

} // namespace

std::vector<std::uint8_t> RegistryJournalEntry::encode() const {
    std::vector<std::uint8_t> out;
    // 14 is three 4-byte integers and the two NULs.
    out.reserve(14 + path.size() + valueName.size() + data.size());
    putU32(out, root);
    putText(out, path);
    putText(out, valueName);
    putU32(out, type);
    putU32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

bool RegistryJournalEntry::decode(const std::vector<std::uint8_t>& bytes, RegistryJournalEntry& out) {
    std::size_t offset = 0;
    std::uint32_t length = 0;
    // The first failed read stops the chain, and the fields read before it stay in out, so out
    // counts only when this returns true.
    return readU32(bytes, offset, out.root) && readText(bytes, offset, out.path) &&
           readText(bytes, offset, out.valueName) && readU32(bytes, offset, out.type) &&
           readU32(bytes, offset, length) && readData(bytes, offset, length, out.data);
}
