// test-label: peer
// Signatures as `openssl dgst -sha256 -sign` makes them, with an EC and an RSA key, hold only for
// the whole file they were made over and only with the key's public half.
#include "platform/tls/FileSignature.h"

#include "fixtures/process/RunQuietly.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string folder() {
    return std::getenv("AMBREL_ROOT");
}

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes a key pair of the kind; the private key's path, the public PEM in *publicPem.
std::string keyPair(const std::string& name, const std::vector<std::string>& generate,
                    std::string* publicPem) {
    const std::string key = folder() + "/" + name + ".pem";
    std::vector<std::string> command = generate;
    command.push_back(key);
    EXPECT_TRUE(runQuietly(command));
    EXPECT_TRUE(runQuietly({"openssl", "pkey", "-in", key, "-pubout", "-out", key + ".pub"}));
    *publicPem = contentsOf(key + ".pub");
    return key;
}

std::vector<uint8_t> signatureOf(const std::string& key, const std::string& file) {
    EXPECT_TRUE(runQuietly({"openssl", "dgst", "-sha256", "-sign", key, "-out", file + ".sig", file}));
    const std::string bytes = contentsOf(file + ".sig");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool verifies(const std::string& publicPem, const std::string& file, const std::vector<uint8_t>& signature) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const bool verified = fd >= 0 && platform::verifyFileSignature(publicPem, fd, signature);
    if (fd >= 0)
        close(fd);
    return verified;
}

TEST(FileSignaturePeerTest, OnlyTheWholeSignedFileWithTheKeysPublicHalfVerifies) {
    std::string ecPublic;
    std::string rsaPublic;
    const std::string ec = keyPair(
        "ec", {"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out"},
        &ecPublic);
    const std::string rsa = keyPair(
        "rsa", {"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out"},
        &rsaPublic);
    // Larger than one block of the reader.
    const std::string file = folder() + "/program";
    std::ofstream(file, std::ios::binary) << std::string(200000, 'p');
    const std::vector<uint8_t> byEc = signatureOf(ec, file);
    const std::vector<uint8_t> byRsa = signatureOf(rsa, file);
    EXPECT_TRUE(verifies(ecPublic, file, byEc));
    EXPECT_TRUE(verifies(rsaPublic, file, byRsa));
    EXPECT_FALSE(verifies(rsaPublic, file, byEc));
    EXPECT_FALSE(verifies(ecPublic, file, byRsa));
    EXPECT_FALSE(verifies(ecPublic, file, {}));
    EXPECT_FALSE(verifies("no key", file, byEc));

    std::vector<uint8_t> changedSignature = byRsa;
    changedSignature[10] ^= 1;
    EXPECT_FALSE(verifies(rsaPublic, file, changedSignature));
    std::ofstream(file, std::ios::binary | std::ios::app) << "x";
    EXPECT_FALSE(verifies(ecPublic, file, byEc));
    EXPECT_FALSE(verifies(rsaPublic, file, byRsa));
}

} // namespace
