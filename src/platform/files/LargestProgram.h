#pragma once

#include <cstdint>

namespace platform {

// The size class of the programs an update brings: a download, or a file root copies for one, is
// refused beyond it, so that nobody fills a disk through them.
constexpr uint64_t kLargestProgramBytes = uint64_t{256} << 20;

} // namespace platform
