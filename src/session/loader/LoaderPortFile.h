#pragma once

#include "session/loader/LoaderProtocol.h"

#include <cstdint>
#include <optional>
#include <string>

// Where a second instance of the same user finds the running instance's loader: a file in the
// user's private runtime folder that holds the loader's UDP port and the token of its run. The
// fixed ports are only defaults that anyone may hold first; the file names the port the loader
// really got.
namespace loader {

constexpr const char* kPortFileName = "ambrel.loader";

struct PortFileEntry {
    uint16_t port = 0;
    DatagramToken token{};
};

// Replaces the file at path in one step (written beside it, 0600, then renamed); false with errno.
bool writePortFile(const std::string& path, const PortFileEntry& entry);
// What the file names; none when it is missing, not a regular file of this user, readable or
// writable by others, or out of form.
std::optional<PortFileEntry> readPortFile(const std::string& path);

} // namespace loader
