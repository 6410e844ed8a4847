/*
 * Collects one settings upload record by record and checks the order and shape of what arrives.
 * The first byte of a payload picks the handler, and two flags enforce one header, then chunks,
 * then one end. Chunk data gathers in one string, whose length is compared with the announced
 * total at the end. Lesser deviations are noted and the upload goes on; the others return
 * Malformed.
 */
#include "testap/config/ApSettingsUpload.h"

#include <algorithm>

namespace testap {

namespace {

constexpr uint8_t kHeader = 1;
constexpr uint8_t kChunk = 2;
constexpr uint8_t kEnd = 3;

// Reads big-endian: 00 00 01 02 gives 258. The caller must have checked that four bytes exist from
// at on.
uint32_t readU32(const std::vector<uint8_t>& payload, size_t at) {
    return static_cast<uint32_t>(payload[at]) << 24 | static_cast<uint32_t>(payload[at + 1]) << 16 |
           static_cast<uint32_t>(payload[at + 2]) << 8 | payload[at + 3];
}

} // namespace

ApSettingsUpload::Step ApSettingsUpload::take(const std::vector<uint8_t>& payload) {
    if (endSeen)
        return malformed("a record after the end");
    if (payload.empty())
        return malformed("an empty record");
    switch (payload[0]) {
    case kHeader:
        return header(payload);
    case kChunk:
        return chunk(payload);
    case kEnd:
        return end(payload);
    default:
        return malformed("a record that begins with " + std::to_string(payload[0]));
    }
}

ApSettingsUpload::Step ApSettingsUpload::header(const std::vector<uint8_t>& payload) {
    if (headerSeen)
        return malformed("a second header");
    // 01, u32 total, at least the NUL of the user agent, 01.
    const auto nul = std::find(payload.begin() + std::min<size_t>(payload.size(), 5), payload.end(), 0);
    // Exactly one byte may follow the NUL. The shortest header is 7 bytes: 01, four of total, 00
    // and 01.
    if (payload.size() < 7 || nul == payload.end() || nul + 2 != payload.end() || payload.back() != 1)
        return malformed("a header of " + std::to_string(payload.size()) +
                         " bytes not laid out as 01, u32, "
                         "text, 01");
    headerSeen = true;
    total = readU32(payload, 1);
    agent.assign(payload.begin() + 5, nul);
    return Step::Header;
}

ApSettingsUpload::Step ApSettingsUpload::chunk(const std::vector<uint8_t>& payload) {
    if (!headerSeen)
        return malformed("a chunk before the header");
    const size_t n = payload.size() >= 5 ? readU32(payload, 1) : 0;
    // The size is tested before 6 is subtracted, which would wrap on a shorter payload. With n = 3
    // the record is 9 bytes: 1 + 4 + 3 + 1.
    if (payload.size() < 6 || payload.size() - 6 != n || payload.back() != 0)
        return malformed("a chunk of " + std::to_string(payload.size()) +
                         " bytes not laid out as 02, u32 n, " + "n bytes, 00");
    // Checked before appending, so a refused chunk leaves the gathered data as it was.
    if (bytes.size() + n > kMaxData)
        return malformed("more than " + std::to_string(kMaxData) + " bytes");
    // Only noted: the chunk is still stored and counted.
    if (n == 0 || n > kMaxChunk)
        problems.push_back("a chunk of " + std::to_string(n) + " bytes");
    bytes.append(payload.begin() + 5, payload.end() - 1);
    chunks.push_back(n);
    return Step::Chunk;
}

ApSettingsUpload::Step ApSettingsUpload::end(const std::vector<uint8_t>& payload) {
    if (!headerSeen)
        return malformed("an end before the header");
    if (payload.size() != 1)
        return malformed("an end of " + std::to_string(payload.size()) + " bytes");
    endSeen = true;
    // A wrong total still returns End, so a caller has to read the faults to learn of it.
    if (bytes.size() != total)
        problems.push_back(std::to_string(bytes.size()) + " bytes where the header announced " +
                           std::to_string(total));
    return Step::End;
}

// Neither flag changes here, so only the returned step tells the caller to stop.
ApSettingsUpload::Step ApSettingsUpload::malformed(std::string why) {
    problems.push_back(std::move(why));
    return Step::Malformed;
}

} // namespace testap
