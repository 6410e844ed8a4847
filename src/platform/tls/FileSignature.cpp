#include "platform/tls/FileSignature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using ContextPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

KeyPtr readKey(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                    &BIO_free);
    if (!input)
        return KeyPtr(nullptr, &EVP_PKEY_free);
    return KeyPtr(PEM_read_bio_PUBKEY(input.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
}

} // namespace

bool readSignatureFile(const std::string& path, std::vector<uint8_t>* out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                      static_cast<uint64_t>(info.st_size) <= kMaxSignatureBytes &&
                      (out->resize(static_cast<size_t>(info.st_size)),
                       ::pread(fd, out->data(), out->size(), 0) == static_cast<ssize_t>(out->size()));
    ::close(fd);
    return read;
}

bool verifyFileSignature(const std::string& publicKeyPem, int fd, const std::vector<uint8_t>& signature) {
    const KeyPtr key = readKey(publicKeyPem);
    const ContextPtr context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!key || !context || signature.empty() ||
        EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return false;
    std::vector<uint8_t> block(65536);
    off_t offset = 0;
    ssize_t got = 0;
    while ((got = pread(fd, block.data(), block.size(), offset)) != 0) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (EVP_DigestVerifyUpdate(context.get(), block.data(), static_cast<size_t>(got)) != 1)
            return false;
        offset += got;
    }
    return EVP_DigestVerifyFinal(context.get(), signature.data(), signature.size()) == 1;
}

} // namespace platform
