/*
 * Undoes the two masking steps of OAEP, then accepts the message only if the label hash and the
 * padding in the unmasked block are as expected. The seed has to be recovered first, because the
 * mask over the data block is derived from it.
 */
#include "launcher/checksum/OaepDecode.h"

#include "launcher/checksum/Mgf1Sha1.h"
#include "launcher/checksum/Sha1.h"

#include <algorithm>

std::optional<std::vector<uint8_t>> oaepDecode(const uint8_t* em, size_t n, const uint8_t* label,
                                               size_t labelLength) {
    constexpr size_t hLen = Sha1::kSize;
    // More than 40 bytes leaves a data block of at least 21, so the hash comparison and the
    // padding search below stay inside it.
    if (em == nullptr || n <= 2 * hLen)
        return std::nullopt;
    const uint8_t* maskedDB = em + hLen;
    const size_t dbLength = n - hLen;

    std::vector<uint8_t> seed = mgf1Sha1(maskedDB, dbLength, hLen);
    if (seed.size() != hLen)
        return std::nullopt;
    for (size_t i = 0; i < hLen; ++i)
        seed[i] ^= em[i];
    std::vector<uint8_t> db = mgf1Sha1(seed.data(), seed.size(), dbLength);
    if (db.size() != dbLength)
        return std::nullopt;
    for (size_t i = 0; i < dbLength; ++i)
        db[i] ^= maskedDB[i];

    Sha1::Digest labelHash;
    if (!Sha1::of(label, label == nullptr ? 0 : labelLength, labelHash) ||
        !std::equal(labelHash.begin(), labelHash.end(), db.begin()))
        return std::nullopt;
    // With n = 128 the block has 108 bytes: the hash in 0 to 19, then zeros; a marker at 91 leaves
    // the 16 bytes from 92 on as the message.
    const auto marker = std::find_if(db.begin() + hLen, db.end(), [](uint8_t byte) { return byte != 0; });
    if (marker == db.end() || *marker != 0x01)
        return std::nullopt;
    return std::vector<uint8_t>(marker + 1, db.end());
}
