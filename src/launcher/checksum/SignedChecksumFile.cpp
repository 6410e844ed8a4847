#include "launcher/checksum/SignedChecksumFile.h"

#include "base/log/Logger.h"
#include "base/text/Base64.h"
#include "base/text/StringUtilities.h"
#include "launcher/checksum/ChecksumFileText.h"
#include "launcher/checksum/HexValue.h"
#include "launcher/checksum/OaepDecode.h"

#include <algorithm>
#include <array>
#include <string>

namespace {

constexpr unsigned kLargestDecoded = 1023;

// None unless the text decodes to 1 to 1023 bytes.
std::optional<ByteBigInt> decodeNumber(std::string_view text) {
    const std::string terminated(text);
    std::array<uint8_t, kLargestDecoded> bytes;
    const int size = base64Decode(terminated.c_str(), bytes.data(), kLargestDecoded);
    if (size < 1)
        return std::nullopt;
    return ByteBigInt::fromBytes(bytes.data(), static_cast<size_t>(size));
}

} // namespace

SignedChecksumFile::SignedChecksumFile() : SignedChecksumFile(ChecksumPublicKey::builtIn()) {}

SignedChecksumFile::SignedChecksumFile(const ChecksumPublicKey& key) {
    // A key that does not decode stays zero, and zero verifies nothing.
    exponent = decodeNumber(key.exponent).value_or(ByteBigInt());
    modulus = decodeNumber(key.modulus).value_or(ByteBigInt());
}

std::optional<platform::Md5Digest> SignedChecksumFile::verify(std::string_view body) const {
    const std::optional<ChecksumFileText> text = ChecksumFileText::parse(body);
    if (!text)
        return std::nullopt;
    uint8_t logged[ChecksumFileText::kDigitCount / 2];
    for (size_t i = 0; i < sizeof logged; ++i)
        logged[i] = static_cast<uint8_t>(hexValue(std::string_view(text->digits).substr(2 * i, 2)));
    LOG_TRACE("Checksum %s", bytesToHexString(logged, sizeof logged).c_str());
    return verifySignature(text->signature);
}

std::optional<platform::Md5Digest> SignedChecksumFile::verifySignature(std::string_view signatureText) const {
    const std::optional<ByteBigInt> signature = decodeNumber(signatureText);
    // A signature is below its modulus; anything else is no signature (and a zero key verifies
    // nothing).
    if (!signature || modulus.isZero() || signature->compare(modulus) >= 0)
        return std::nullopt;
    const ByteBigInt m = ByteBigInt::modPow(*signature, exponent, modulus);
    const std::vector<uint8_t>& block = m.bytes();
    // The first byte of the block is not part of the encoded message.
    const std::optional<std::vector<uint8_t>> message =
        oaepDecode(block.data() + 1, block.size() - 1, nullptr, 0);
    platform::Md5Digest digest;
    if (!message || message->size() < digest.size())
        return std::nullopt;
    std::copy_n(message->begin(), digest.size(), digest.begin());
    return digest;
}
