#pragma once

// One digest computation over OpenSSL's EVP interface, fed piece by piece, in place of a
// CryptoAPI hash object.

#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;

namespace platform {

// update() any number of times, then final(); every call returns false once the computation has
// failed (also when the system offers no such digest). After final() the object may be started
// again with init(). Each object has its own state, so computations on several threads never meet.
class DigestStream {
public:
    enum class Kind { md5, sha1 };

    explicit DigestStream(Kind kind);
    ~DigestStream();
    DigestStream(const DigestStream&) = delete;
    DigestStream& operator=(const DigestStream&) = delete;

    bool init();
    bool update(const void* data, std::size_t size);
    // size must be the digest's own (16 for MD5, 20 for SHA-1).
    bool final(std::uint8_t* digest, std::size_t size);

private:
    evp_md_ctx_st* context;
    Kind kind;
    bool ready = false;
};

} // namespace platform
