/*
 * Keeps the default server as a text value under the current user's registry key. Each call opens
 * the key and closes it again, so no state is held between calls.
 */
#include "app/main/DefaultServerStore.h"

#include "app/api/AmbrelRegistry.h"
#include "platform/registry/Registry.h"

#include <cstdint>

namespace {

// A one-character server names nothing that can be connected; it is asked for again.
constexpr size_t kShortestServer = 2;

} // namespace

std::optional<std::string> DefaultServerStore::read() const {
    platform::HKEY key = nullptr;
    if (platform::regCreateKey(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, &key) !=
        platform::kRegSuccess)
        return std::nullopt;
    char buffer[kBufferBytes] = {};
    uint32_t type = 0;
    // One byte less than the zeroed buffer, so at most 511 bytes are taken and the last byte stays
    // zero.
    uint32_t size = sizeof buffer - 1;
    const int status = platform::regQueryValue(key, AmbrelRegistry::kDefaultServer, &type, buffer, &size);
    platform::regCloseKey(key);
    if (status != platform::kRegSuccess || type != platform::REG_SZ)
        return std::nullopt;
    std::string server(buffer, size);
    // A stored size may count the terminating zero: "ab" stored with it has size 3 and is cut back
    // to two characters before the length test.
    if (const size_t end = server.find('\0'); end != std::string::npos)
        server.resize(end);
    if (server.size() < kShortestServer)
        return std::nullopt;
    return server;
}

bool DefaultServerStore::write(const std::string& server) const {
    platform::HKEY key = nullptr;
    if (platform::regCreateKey(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, &key) !=
        platform::kRegSuccess)
        return false;
    const int status = platform::regSetStringValue(key, AmbrelRegistry::kDefaultServer, server);
    platform::regCloseKey(key);
    return status == platform::kRegSuccess;
}
