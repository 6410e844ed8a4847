#pragma once

#include "platform/tls/DigestStream.h"

#include <array>
#include <cstddef>
#include <cstdint>

// A SHA-1 computation (FIPS 180) with a context of its own, so that every verification hashes
// in its own state and several may run at once.
class Sha1 {
public:
    static constexpr size_t kSize = 20;
    using Digest = std::array<uint8_t, kSize>;

    Sha1() : context(platform::DigestStream::Kind::sha1) {}

    // Starts again; update() any number of times, then final(). Once one fails, the rest fail.
    bool init() { return context.init(); }
    bool update(const void* data, size_t size) { return context.update(data, size); }
    bool final(Digest& digest) { return context.final(digest.data(), digest.size()); }

    // The digest of one block of memory.
    static bool of(const void* data, size_t size, Digest& digest);

private:
    platform::DigestStream context;
};
