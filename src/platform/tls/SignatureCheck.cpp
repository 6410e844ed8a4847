/*
 * Verifies a SHA-256 signature over data that arrives in pieces. The constructor reads the key and
 * starts the check, update() adds data and holds() gives the result; good carries a failure in one
 * step through to the end.
 */
#include "platform/tls/SignatureCheck.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace platform {

namespace {

EVP_PKEY* readKey(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                    &BIO_free);
    return input ? PEM_read_bio_PUBKEY(input.get(), nullptr, nullptr, nullptr) : nullptr;
}

} // namespace

SignatureCheck::SignatureCheck(const std::string& publicKeyPem)
    : key(readKey(publicKeyPem)), context(EVP_MD_CTX_new()) {
    good = key != nullptr && context != nullptr &&
           EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1;
}

SignatureCheck::~SignatureCheck() {
    // Both free functions accept null, so a constructor that got only part of the way is cleaned
    // up as well.
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
}

bool SignatureCheck::update(const void* data, size_t size) {
    good = good && EVP_DigestVerifyUpdate(context, data, size) == 1;
    return good;
}

bool SignatureCheck::holds(const std::vector<uint8_t>& signature) {
    const bool held =
        good && !signature.empty() && EVP_DigestVerifyFinal(context, signature.data(), signature.size()) == 1;
    // The check is used up whatever the result; a later update() or holds() returns false.
    good = false;
    return held;
}

} // namespace platform
