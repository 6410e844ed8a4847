#pragma once

// The signer of checksum files in the tests, outside the code under test: an RSA key made by
// `openssl genpkey`, the OAEP block built with python's hashlib and the raw private operation
// done by `openssl pkeyutl` (tests/launcher/data/oaep_block.py).
#include "launcher/checksum/ChecksumPublicKey.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class OutsideSigner {
public:
    // A fresh key of that many bits in folder.
    OutsideSigner(const std::string& folder, int bits);
    // The private half of the test key the tree is built with.
    static OutsideSigner treeKey();

    // The modulus as the launcher stores it: Base64 with a leading zero byte.
    ChecksumPublicKey publicKey() const;
    // The modulus plus addend (big-endian bytes, or a Base64 signature), Base64: for signatures
    // that are not below it.
    std::string modulusPlus(const std::vector<uint8_t>& addend) const;
    std::string modulusPlus(const std::string& signature) const;
    // The Base64 signature of message; variant as oaep_block.py takes it ("good", "wrong-hash",
    // "no-marker", "no-nonzero").
    std::string sign(const std::vector<uint8_t>& message, const std::string& variant = "good") const;
    // Several at once (one run of the signer): message and variant each.
    std::vector<std::string>
    signAll(const std::vector<std::pair<std::vector<uint8_t>, std::string>>& requests) const;

    // A checksum file: nine bytes, the signature, the line end, the digits.
    static std::string body(const std::string& signature, const std::string& digits,
                            const std::string& lineEnd = "\r\n");

private:
    explicit OutsideSigner(std::string keyFile) : keyFile(std::move(keyFile)) {}
    std::vector<uint8_t> modulus() const;

    std::string keyFile;
};
