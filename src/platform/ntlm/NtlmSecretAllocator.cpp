/*
 * Overwrites a secret's bytes with OPENSSL_cleanse, which the compiler may not optimise away.
 */
#include "platform/ntlm/NtlmSecretAllocator.h"

#include <openssl/crypto.h>

namespace platform {

void wipeNtlmSecret(void* data, std::size_t size) {
    if (data != nullptr)
        OPENSSL_cleanse(data, size);
}

} // namespace platform
