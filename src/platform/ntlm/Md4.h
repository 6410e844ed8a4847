#pragma once

// MD4 (RFC 1320), which the NT password hash is made of. OpenSSL 3 keeps MD4 in its legacy
// provider, which a system need not load, so the program carries its own.

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform {

constexpr std::size_t kMd4Size = 16;
using Md4Digest = std::array<std::uint8_t, kMd4Size>;

// An MD4 computation fed piece by piece. Its state is wiped when it is finished or destroyed,
// since what it hashes is usually a password.
class Md4 {
public:
    Md4();
    ~Md4();
    Md4(const Md4&) = delete;
    Md4& operator=(const Md4&) = delete;

    void update(const void* data, std::size_t size);
    // Writes kMd4Size bytes and starts a new computation.
    void final(std::uint8_t* digest);

private:
    void reset();
    void transform(const std::uint8_t* block);

    std::array<std::uint32_t, 4> state;
    std::uint64_t length; // bytes hashed so far
    std::array<std::uint8_t, 64> pending;
};

// The digest of one block of memory.
Md4Digest md4(const void* data, std::size_t size);

} // namespace platform
