#pragma once

// Digests over OpenSSL's EVP interface, in place of CryptoAPI hashes.

#include "platform/tls/DigestStream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace platform {

constexpr std::size_t kMd5Size = 16;
using Md5Digest = std::array<std::uint8_t, kMd5Size>;

// An MD5 computation fed piece by piece: update() any number of times, then final(). Every call
// returns false once the computation has failed (also when the system offers no MD5); after
// final() the object may be started again with init().
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    bool init();
    bool update(const void* data, std::size_t size);
    bool final(Md5Digest& digest);

private:
    DigestStream stream;
};

// The digest of one block of memory.
bool md5(const void* data, std::size_t size, Md5Digest& digest);

constexpr std::size_t kSha1Size = 20;
using Sha1Digest = std::array<std::uint8_t, kSha1Size>;

// The SHA-1 digest of several blocks of memory taken one after the other (a challenge and a secret).
bool sha1(std::initializer_list<std::pair<const void*, std::size_t>> blocks, Sha1Digest& digest);

constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

bool sha256(const void* data, std::size_t size, Sha256Digest& digest);

// Fills the buffer from the system's cryptographic random source; false when it cannot.
bool randomBytes(void* buffer, std::size_t size);

} // namespace platform
