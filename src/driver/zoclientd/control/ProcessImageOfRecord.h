#pragma once

// The image a held connection's process runs, added by the daemon (root) to the record the
// controller fetches: see driver/common/PolicyProcessImage.h.

#include <cstdint>
#include <vector>

namespace zoclientd {

// Whether a GET_POLICY_INFO of that output length asks for the image after the record.
bool asksProcessImage(uint32_t code, uint32_t outputLength);
// Appends to the fetched record the image of its process, when it names one that can be read.
void addProcessImage(std::vector<uint8_t>& record);

} // namespace zoclientd
