#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct evp_md_ctx_st;
struct evp_pkey_st;

namespace platform {

// A signature check fed the signed bytes piece by piece (SHA-256 with an RSA or EC key, as
// `openssl dgst -sha256 -sign KEY` makes it), so bytes can be checked as they pass, once.
class SignatureCheck {
public:
    explicit SignatureCheck(const std::string& publicKeyPem);
    ~SignatureCheck();
    SignatureCheck(const SignatureCheck&) = delete;
    SignatureCheck& operator=(const SignatureCheck&) = delete;

    // False once the check has failed (a malformed key too).
    bool update(const void* data, size_t size);
    // Whether the signature, by the private half of the key, holds over everything fed.
    bool holds(const std::vector<uint8_t>& signature);

private:
    evp_pkey_st* key = nullptr;
    evp_md_ctx_st* context = nullptr;
    bool good = false;
};

} // namespace platform
