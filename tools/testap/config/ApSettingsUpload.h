#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testap {

// One upload of the client's settings document, read from its SYNC_REQUEST 80 records: the
// header (01, u32 total, user-agent\0, 01), chunks (02, u32 n, n bytes, 00) and the end (03).
// Deviations the Access Point can live with (a chunk over the client's limit, a total that does
// not match) are noted in faults(); a record of any other shape ends the upload.
class ApSettingsUpload {
public:
    static constexpr size_t kMaxChunk = 16367;
    // More than any settings document; an upload that grows past it ends.
    static constexpr size_t kMaxData = 1u << 20;

    enum class Step { Header, Chunk, End, Malformed };

    // Takes the next record's payload.
    Step take(const std::vector<uint8_t>& payload);

    bool started() const { return headerSeen; }
    bool ended() const { return endSeen; }
    uint32_t announced() const { return total; }
    const std::string& userAgent() const { return agent; }
    const std::string& data() const { return bytes; }
    const std::vector<size_t>& chunkSizes() const { return chunks; }
    // What did not follow the layout, in arrival order; empty for a faultless upload.
    const std::vector<std::string>& faults() const { return problems; }

private:
    Step header(const std::vector<uint8_t>& payload);
    Step chunk(const std::vector<uint8_t>& payload);
    Step end(const std::vector<uint8_t>& payload);
    Step malformed(std::string why);

    bool headerSeen = false;
    bool endSeen = false;
    uint32_t total = 0;
    std::string agent;
    std::string bytes;
    std::vector<size_t> chunks;
    std::vector<std::string> problems;
};

} // namespace testap
