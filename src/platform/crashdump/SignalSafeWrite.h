#pragma once

#include <cstddef>

namespace platform::crashdump {

// write() until every byte is out, retried after an interruption; async-signal-safe.
bool writeFully(int fd, const char* data, size_t size);

} // namespace platform::crashdump
