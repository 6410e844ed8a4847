/*
 * Makes checksum signatures with openssl and python as child processes, so that the code under
 * test is not checked against itself. The key file is the only state: the modulus is read from it
 * anew on each call, and signing passes its path to the python script. Failures of these programs
 * surface as exceptions, which end the test that asked.
 */
#include "launcher/support/OutsideSigner.h"

#include "base/text/Base64.h"
#include "fixtures/SourceTree.h"
#include "fixtures/process/ProgramOutput.h"
#include "fixtures/process/RunQuietly.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace {

std::string script() {
    return sourcetree::folder() + "/tests/launcher/data/oaep_block.py";
}

std::string base64(const std::vector<uint8_t>& bytes) {
    // Base64 needs four characters for three bytes plus a terminator: 256 bytes take 344
    // characters, and the buffer has 532. The return below relies on that terminator.
    std::vector<char> text(2 * bytes.size() + 20);
    base64Encode(bytes.data(), static_cast<int>(bytes.size()), text.data(), static_cast<int>(text.size()));
    return text.data();
}

std::string withoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

OutsideSigner::OutsideSigner(const std::string& folder, int bits) : keyFile(folder + "/signer.pem") {
    if (!runQuietly({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                     "rsa_keygen_bits:" + std::to_string(bits), "-out", keyFile}))
        throw std::runtime_error("openssl genpkey failed");
}

// Uses the private constructor, which only stores the path and generates nothing.
OutsideSigner OutsideSigner::treeKey() {
    return OutsideSigner(sourcetree::folder() + "/tests/launcher/data/checksum-key-test.pem");
}

std::vector<uint8_t> OutsideSigner::modulus() const {
    const std::string line =
        withoutLineEnd(programOutput({"openssl", "rsa", "-in", keyFile, "-noout", "-modulus"}));
    const size_t equals = line.find('=');
    if (equals == std::string::npos)
        throw std::runtime_error("openssl rsa gave no modulus");
    std::vector<uint8_t> bytes;
    // Two hex digits make one byte, starting after the equals sign.
    for (size_t i = equals + 1; i + 1 < line.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
    return bytes;
}

ChecksumPublicKey OutsideSigner::publicKey() const {
    std::vector<uint8_t> bytes = modulus();
    bytes.insert(bytes.begin(), 0);
    // "AQAB" is Base64 for the bytes 01 00 01, the exponent 65537.
    return {base64(bytes), "AQAB"};
}

std::string OutsideSigner::modulusPlus(const std::vector<uint8_t>& addend) const {
    std::vector<uint8_t> bytes = modulus();
    // The shorter number is padded with zeros in front, so that both line up at their last byte.
    if (addend.size() > bytes.size())
        bytes.insert(bytes.begin(), addend.size() - bytes.size(), 0);
    unsigned carry = 0;
    // Adds from the last byte to the first, as on paper. For 01 ff plus 01, the last byte gives
    // 256, so 00 is stored and 1 carried, and the first becomes 02.
    for (size_t i = bytes.size(), j = addend.size(); i-- > 0;) {
        carry += bytes[i] + (j > 0 ? addend[--j] : 0u);
        bytes[i] = static_cast<uint8_t>(carry);
        carry >>= 8;
    }
    // A carry out of the first byte makes the sum one byte longer.
    if (carry != 0)
        bytes.insert(bytes.begin(), static_cast<uint8_t>(carry));
    return base64(bytes);
}

std::string OutsideSigner::modulusPlus(const std::string& signature) const {
    std::vector<uint8_t> bytes(signature.size());
    const int size = base64Decode(signature.c_str(), bytes.data(), static_cast<int>(bytes.size()));
    // A negative size from a failed decode becomes 0, and the result is then the plain modulus.
    bytes.resize(static_cast<size_t>(std::max(size, 0)));
    return modulusPlus(bytes);
}

std::string OutsideSigner::sign(const std::vector<uint8_t>& message, const std::string& variant) const {
    // front() is valid because signAll throws unless it got exactly one signature.
    return signAll({{message, variant}}).front();
}

std::vector<std::string>
OutsideSigner::signAll(const std::vector<std::pair<std::vector<uint8_t>, std::string>>& requests) const {
    std::vector<std::string> arguments = {"python3", script(), "sign", keyFile};
    for (const auto& [message, variant] : requests) {
        std::string hex;
        for (const uint8_t byte : message) {
            char pair[3];
            // Two digits and the terminating NUL fill the three characters.
            std::snprintf(pair, sizeof pair, "%02x", byte);
            hex += pair;
        }
        arguments.insert(arguments.end(), {hex, variant});
    }
    std::vector<std::string> signatures;
    std::istringstream lines(programOutput(arguments));
    // The script prints one signature per line; their order is taken to be that of the requests.
    for (std::string line; std::getline(lines, line);)
        signatures.push_back(line);
    if (signatures.size() != requests.size())
        throw std::runtime_error("the outside signer gave too few signatures");
    return signatures;
}

std::string OutsideSigner::body(const std::string& signature, const std::string& digits,
                                const std::string& lineEnd) {
    return "SFV-v1.0 " + signature + lineEnd + digits;
}
