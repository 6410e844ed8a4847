#pragma once

#include <optional>
#include <string>

// The default server of "Connect" (the user's "DefaultServer" value).
class DefaultServerStore {
public:
    // Texts are read into a buffer of this many bytes.
    static constexpr size_t kBufferBytes = 512;

    // Empty when the value is missing, is no text or holds fewer than two characters.
    std::optional<std::string> read() const;
    bool write(const std::string& server) const;
};
