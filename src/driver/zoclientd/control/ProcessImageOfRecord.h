#pragma once

// The image a held connection's process runs, added by the daemon (root) to the record the
// controller fetches: see driver/common/PolicyProcessImage.h.

#include "base/system/RunningImage.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace zoclientd {

// Whether a GET_POLICY_INFO of that output length asks for the image after the record.
bool asksProcessImage(uint32_t code, uint32_t outputLength);
// The process of a fetched record that asks for a decision; 0 for any other record.
uint32_t processOfRecord(const std::vector<uint8_t>& record);
// Appends the image, when there is one, to the fetched record.
void appendImage(std::vector<uint8_t>& record, const std::optional<RunningImage>& image);

} // namespace zoclientd
