/*
 * Runs one MD5 or SHA-1 computation on an EVP context that is kept for the object's lifetime. The
 * constructor calls init(), and ready then gates update() and final().
 */
#include "platform/tls/DigestStream.h"

#include <openssl/evp.h>

namespace platform {

DigestStream::DigestStream(Kind kind) : context(EVP_MD_CTX_new()), kind(kind) {
    init();
}

DigestStream::~DigestStream() {
    EVP_MD_CTX_free(context);
}

bool DigestStream::init() {
    const EVP_MD* method = kind == Kind::md5 ? EVP_md5() : EVP_sha1();
    ready = context != nullptr && method != nullptr && EVP_DigestInit_ex(context, method, nullptr) == 1;
    return ready;
}

bool DigestStream::update(const void* data, std::size_t size) {
    if (ready && size > 0)
        ready = EVP_DigestUpdate(context, data, size) == 1;
    return ready;
}

bool DigestStream::final(std::uint8_t* digest, std::size_t size) {
    unsigned int length = 0;
    // The size is compared first because EVP_DigestFinal_ex writes the whole digest: SHA-1 would
    // put 20 bytes into a 16-byte buffer.
    const bool done = ready && static_cast<int>(size) == EVP_MD_CTX_get_size(context) &&
                      EVP_DigestFinal_ex(context, digest, &length) == 1 && length == size;
    ready = false;
    return done;
}

} // namespace platform
