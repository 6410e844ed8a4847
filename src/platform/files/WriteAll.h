#pragma once

#include <cstddef>

namespace platform {

// Writes every byte to a blocking descriptor, going on after short writes and EINTR. False with
// errno at the first failure.
bool writeAll(int fd, const void* data, size_t size);

} // namespace platform
