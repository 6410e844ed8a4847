#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The REPLY that ends a LOAD: the handle of the loaded configuration and the two strings the load
// gave back, or the code of its failure.
struct LoaderReply {
    uint8_t requestId[4] = {0, 0, 0, 0};
    uint32_t handle = 0;
    uint32_t error = 0;
    std::string redirectUrl;
    std::string redirectTarget;

    // Strings that do not fit kMaxReply bytes together are both sent empty (stringsDropped).
    std::vector<uint8_t> encode(bool& stringsDropped) const;
    // False for a reply shorter than kReplyFixedSize, of another type or with a length field below
    // 14; the text is read only up to kMaxMessage bytes.
    bool decode(const uint8_t* data, std::size_t size);
};
