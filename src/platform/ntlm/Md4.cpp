/*
 * Computes MD4 digests over input that may come in pieces. update() hands whole 64-byte blocks to
 * transform(), which mixes them into state, and keeps the rest in pending until more arrives.
 * final() feeds the padding through update() as well, writes out state and resets the object for
 * another use.
 */
#include "platform/ntlm/Md4.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// bits must lie between 1 and 31, since a shift by 32 is undefined; the tables in transform() hold
// 3 to 19.
constexpr std::uint32_t rotateLeft(std::uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

// Bit by bit, x chooses between y and z.
constexpr std::uint32_t f(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & y) | (~x & z);
}
// The majority of the three bits.
constexpr std::uint32_t g(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & y) | (x & z) | (y & z);
}
constexpr std::uint32_t h(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x ^ y ^ z;
}

} // namespace

Md4::Md4() {
    reset();
}

Md4::~Md4() {
    // Unlike a plain memset, OPENSSL_cleanse is not optimized away before the object dies.
    OPENSSL_cleanse(state.data(), sizeof state);
    OPENSSL_cleanse(pending.data(), sizeof pending);
}

void Md4::reset() {
    state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    length = 0;
    OPENSSL_cleanse(pending.data(), sizeof pending);
}

void Md4::transform(const std::uint8_t* block) {
    std::uint32_t x[16];
    // Words are read as little-endian by shifts, so neither the host's byte order nor the block's
    // alignment matters.
    for (int i = 0; i < 16; ++i)
        x[i] = std::uint32_t(block[4 * i]) | std::uint32_t(block[4 * i + 1]) << 8 |
               std::uint32_t(block[4 * i + 2]) << 16 | std::uint32_t(block[4 * i + 3]) << 24;
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    // Each round visits the sixteen words in its own order with four shift amounts in turn; one
    // step is a = (a + F(b, c, d) + X[k] + constant) <<< s, the registers then rotate.
    static constexpr int order2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static constexpr int order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    static constexpr int shift1[4] = {3, 7, 11, 19};
    static constexpr int shift2[4] = {3, 5, 9, 13};
    static constexpr int shift3[4] = {3, 9, 11, 15};
    // mixed is worked out from b, c and d before the call. The registers move one place each step,
    // so after 16 steps they are back under their own names and can be added to state.
    auto step = [&](std::uint32_t mixed, std::uint32_t word, std::uint32_t constant, int shift) {
        const std::uint32_t next = rotateLeft(a + mixed + word + constant, shift);
        a = d;
        d = c;
        c = b;
        b = next;
    };
    for (int i = 0; i < 16; ++i)
        step(f(b, c, d), x[i], 0, shift1[i % 4]);
    for (int i = 0; i < 16; ++i)
        step(g(b, c, d), x[order2[i]], 0x5a827999, shift2[i % 4]);
    for (int i = 0; i < 16; ++i)
        step(h(b, c, d), x[order3[i]], 0x6ed9eba1, shift3[i % 4]);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    OPENSSL_cleanse(x, sizeof x);
    a = b = c = d = 0;
}

void Md4::update(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Taken before length grows: it is the number of bytes waiting in pending. After 100 bytes 36
    // wait; 30 more fill the block with 28 and leave 2.
    std::size_t used = length % 64;
    length += size;
    if (used > 0) {
        const std::size_t take = std::min(size, 64 - used);
        std::memcpy(pending.data() + used, bytes, take);
        bytes += take;
        size -= take;
        used += take;
        if (used < 64)
            return;
        transform(pending.data());
    }
    for (; size >= 64; bytes += 64, size -= 64)
        transform(bytes);
    if (size > 0)
        std::memcpy(pending.data(), bytes, size);
}

void Md4::final(std::uint8_t* digest) {
    // Must be read before update(), which counts the padding into length too.
    const std::uint64_t bits = length * 8;
    const std::size_t used = length % 64;
    std::uint8_t padding[72] = {0x80};
    // Pads to 56 bytes modulo 64, leaving 8 for the bit count. With 3 bytes used it is 53, making
    // one block; with 60 used it is 60, making two. The longest case, 56 used, fills all 72 bytes
    // of padding.
    const std::size_t padSize = (used < 56 ? 56 : 120) - used;
    for (int i = 0; i < 8; ++i)
        padding[padSize + i] = std::uint8_t(bits >> (8 * i));
    update(padding, padSize + 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = std::uint8_t(state[i] >> (8 * j));
    reset();
}

Md4Digest md4(const void* data, std::size_t size) {
    Md4 hash;
    hash.update(data, size);
    Md4Digest digest;
    hash.final(digest.data());
    return digest;
}

} // namespace platform
