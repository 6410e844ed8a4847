/*
 * Converts a reply between its fields and its wire form: 15 fixed bytes, then two strings that
 * each end in a NUL. encode cuts each string at its first NUL, because decode finds the second
 * string by where the first one ends.
 */
#include "session/loader/LoaderReply.h"

#include "session/loader/LoaderProtocol.h"

#include <algorithm>
#include <cstring>

namespace {

void appendU32(std::vector<uint8_t>& out, uint32_t value) {
    out.insert(out.end(), {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                           static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

// The text at from up to its NUL or the end.
std::string textAt(const uint8_t* data, std::size_t from, std::size_t size) {
    if (from >= size)
        return {};
    const uint8_t* end = std::find(data + from, data + size, uint8_t{0});
    return std::string(reinterpret_cast<const char*>(data + from), reinterpret_cast<const char*>(end));
}

} // namespace

std::vector<uint8_t> LoaderReply::encode(bool& stringsDropped) const {
    // A string's own NUL ends it on the wire.
    const std::string url = redirectUrl.substr(0, std::min(redirectUrl.find('\0'), redirectUrl.size()));
    // find gives npos when there is no NUL, and min turns that into the whole length.
    const std::string target =
        redirectTarget.substr(0, std::min(redirectTarget.find('\0'), redirectTarget.size()));
    // The limit is 512 - 17 = 495: strings of 300 and 195 bytes still fit, and one byte more
    // empties both.
    stringsDropped = url.size() + target.size() > loader::kMaxReplyStrings;
    const std::size_t strings = stringsDropped ? 0 : url.size() + target.size();
    // The length field leaves out the three header bytes: with 495 bytes of text it is 509, sent
    // as 0x01 0xFD.
    const std::size_t length = loader::kReplyFixedSize - loader::kHeaderSize + strings;
    std::vector<uint8_t> out;
    out.reserve(loader::kHeaderSize + length);
    out.insert(out.end(),
               {loader::kTypeReply, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    out.insert(out.end(), requestId, requestId + sizeof requestId);
    appendU32(out, handle);
    appendU32(out, error);
    if (!stringsDropped)
        out.insert(out.end(), url.begin(), url.end());
    out.push_back(0);
    if (!stringsDropped)
        out.insert(out.end(), target.begin(), target.end());
    out.push_back(0);
    return out;
}

bool LoaderReply::decode(const uint8_t* data, std::size_t size) {
    // A full 512-byte reply loses just its last NUL to this cap, and textAt then ends the target
    // at size.
    size = std::min(size, loader::kMaxMessage);
    if (size < loader::kReplyFixedSize || data[0] != loader::kTypeReply ||
        (data[1] << 8 | data[2]) < static_cast<int>(loader::kReplyFixedSize - loader::kHeaderSize))
        return false;
    std::memcpy(requestId, data + 3, sizeof requestId);
    handle = loader::readU32(data + 7);
    error = loader::readU32(data + 11);
    redirectUrl = textAt(data, 15, size);
    // With a 20-byte URL the target starts at offset 36. If the URL had no NUL, the start lies
    // past size and the target comes out empty.
    redirectTarget = textAt(data, 15 + redirectUrl.size() + 1, size);
    return true;
}
