/*
 * Computes MD5, SHA-1 and SHA-256 digests and fills buffers with random bytes. Md5 forwards to a
 * DigestStream that lives across calls, whereas sha1() and sha256() pass their blocks to
 * digestOf(), which creates and frees a context each time.
 */
#include "platform/tls/Crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

namespace platform {

Md5::Md5() : stream(DigestStream::Kind::md5) {}

Md5::~Md5() = default;

bool Md5::init() {
    return stream.init();
}

bool Md5::update(const void* data, std::size_t size) {
    return stream.update(data, size);
}

bool Md5::final(Md5Digest& digest) {
    return stream.final(digest.data(), digest.size());
}

bool md5(const void* data, std::size_t size, Md5Digest& digest) {
    Md5 hash;
    // No init() is needed, because the stream's constructor has already started the computation.
    return hash.update(data, size) && hash.final(digest);
}

namespace {

bool digestOf(const EVP_MD* kind, std::initializer_list<std::pair<const void*, std::size_t>> blocks,
              std::uint8_t* digest, std::size_t digestSize) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool done = context != nullptr && EVP_DigestInit_ex(context, kind, nullptr) == 1;
    // After a failure done stays false and the remaining blocks are skipped. Empty blocks are not
    // passed on, so their pointer may be null.
    for (const auto& [data, size] : blocks)
        done = done && (size == 0 || EVP_DigestUpdate(context, data, size) == 1);
    unsigned int length = 0;
    done = done && EVP_DigestFinal_ex(context, digest, &length) == 1 && length == digestSize;
    EVP_MD_CTX_free(context);
    return done;
}

} // namespace

bool sha1(std::initializer_list<std::pair<const void*, std::size_t>> blocks, Sha1Digest& digest) {
    return digestOf(EVP_sha1(), blocks, digest.data(), digest.size());
}

bool sha256(const void* data, std::size_t size, Sha256Digest& digest) {
    return digestOf(EVP_sha256(), {{data, size}}, digest.data(), digest.size());
}

bool randomBytes(void* buffer, std::size_t size) {
    // RAND_bytes takes its length as int, so a larger size is refused before the cast.
    return size <= INT_MAX && RAND_bytes(static_cast<unsigned char*>(buffer), static_cast<int>(size)) == 1;
}

} // namespace platform
