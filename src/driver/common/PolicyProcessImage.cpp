/*
 * Turns a process image into bytes behind a fixed 42-byte header and back again. Both directions
 * apply the same field checks, so read accepts what append wrote when it is given exactly those
 * bytes.
 */
#include "driver/common/PolicyProcessImage.h"

#include "driver/common/LittleEndian.h"

#include <algorithm>

namespace {

bool isDigest(const std::string& text) {
    return text.size() == PolicyProcessImage::DIGEST_LENGTH &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The 4096 cap also keeps the length within the two bytes append gives it.
bool isPath(const std::string& text) {
    return !text.empty() && text.size() <= PolicyProcessImage::MAX_PATH_LENGTH &&
           text.find('\0') == std::string::npos;
}

} // namespace

bool PolicyProcessImage::append(std::vector<uint8_t>& out) const {
    if (startTime == 0 || !isDigest(md5) || !isPath(path))
        return false;
    // Bytes already in out stay in front, so the offsets below count from at. A 7-byte path adds
    // 42 + 7 = 49 bytes.
    const size_t at = out.size();
    out.resize(at + HEADER + path.size());
    little_endian::put64(out.data() + at, startTime);
    std::copy(md5.begin(), md5.end(), out.begin() + static_cast<long>(at + 8));
    // Low byte first: a 4096-byte path (0x1000) gives 0x00, then 0x10.
    out[at + 8 + DIGEST_LENGTH] = static_cast<uint8_t>(path.size());
    out[at + 9 + DIGEST_LENGTH] = static_cast<uint8_t>(path.size() >> 8);
    std::copy(path.begin(), path.end(), out.begin() + static_cast<long>(at + HEADER));
    return true;
}

std::optional<PolicyProcessImage> PolicyProcessImage::read(std::span<const uint8_t> in) {
    // Must come first, since the length bytes at 40 and 41 are read next.
    if (in.size() < HEADER)
        return std::nullopt;
    const size_t pathLength = size_t{in[8 + DIGEST_LENGTH]} | size_t{in[9 + DIGEST_LENGTH]} << 8;
    if (in.size() != HEADER + pathLength)
        return std::nullopt;
    PolicyProcessImage image;
    image.startTime = little_endian::get64(in.data());
    image.md5.assign(in.begin() + 8, in.begin() + 8 + DIGEST_LENGTH);
    image.path.assign(in.begin() + HEADER, in.end());
    if (image.startTime == 0 || !isDigest(image.md5) || !isPath(image.path))
        return std::nullopt;
    return image;
}
