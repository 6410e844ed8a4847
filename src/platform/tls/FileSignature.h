#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Whether the signature (as `openssl dgst -sha256 -sign KEY` makes it: SHA-256 with an RSA or EC
// key) was made over the whole file that fd reads, from its start, by the private half of the
// PEM public key. False for a malformed key, a wrong signature or a read error.
bool verifyFileSignature(const std::string& publicKeyPem, int fd, const std::vector<uint8_t>& signature);

} // namespace platform
