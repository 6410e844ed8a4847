#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Whether the signature (as `openssl dgst -sha256 -sign KEY` makes it: SHA-256 with an RSA or EC
// key) was made over the whole file that fd reads, from its start, by the private half of the
// PEM public key. False for a malformed key, a wrong signature or a read error.
bool verifyFileSignature(const std::string& publicKeyPem, int fd, const std::vector<uint8_t>& signature);

// A signature file's bytes: a regular file (openRegularFile: no link at its last name, no device or
// FIFO ever opened) of at most kMaxSignatureBytes, far above any signature of the keys a build may
// name.
constexpr size_t kMaxSignatureBytes = 16384;
bool readSignatureFile(const std::string& path, std::vector<uint8_t>* out);

} // namespace platform
