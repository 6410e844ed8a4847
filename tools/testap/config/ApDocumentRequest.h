#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testap {

// A client's request for a document: CONFIG_REQUEST 22 (name\0 user-agent\0 then the byte 1) or
// FILE_REQUEST 25 (path\0 user-agent\0).
struct ApDocumentRequest {
    uint64_t connection = 0;
    uint16_t channel = 0;
    uint8_t type = 0;
    std::string name; // the configuration name or the file path
    std::string userAgent;
    bool wellFormed = false; // the layout above, nothing missing and nothing after it

    // Reads the payload of a record 22 or 25.
    static ApDocumentRequest parse(uint8_t type, const std::vector<uint8_t>& payload);
};

} // namespace testap
