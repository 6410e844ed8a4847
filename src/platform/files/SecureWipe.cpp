#include "platform/files/SecureWipe.h"

#include <openssl/crypto.h>

namespace platform {

void secureWipe(void* data, std::size_t size) {
    if (data != nullptr && size != 0)
        OPENSSL_cleanse(data, size);
}

void secureWipe(std::string& text) {
    // The whole capacity: an earlier, longer value may still sit behind the end.
    text.resize(text.capacity());
    secureWipe(text.data(), text.size());
    text.clear();
}

} // namespace platform
