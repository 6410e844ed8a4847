/*
 * Stretches a seed into a mask of the requested length by hashing it with a rising counter and
 * joining the digests.
 */
#include "launcher/checksum/Mgf1Sha1.h"

#include "launcher/checksum/Sha1.h"

std::vector<uint8_t> mgf1Sha1(const uint8_t* seed, size_t seedLength, size_t maskLength) {
    std::vector<uint8_t> mask;
    // Whole digests are appended, so the vector can overshoot the mask by up to 19 bytes; the
    // extra room avoids a reallocation.
    mask.reserve(maskLength + Sha1::kSize);
    Sha1 hash;
    for (uint32_t counter = 0; mask.size() < maskLength; ++counter) {
        const uint8_t count[4] = {static_cast<uint8_t>(counter >> 24), static_cast<uint8_t>(counter >> 16),
                                  static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
        Sha1::Digest block;
        if (!hash.init() || !hash.update(seed, seedLength) || !hash.update(count, sizeof count) ||
            !hash.final(block))
            return {};
        mask.insert(mask.end(), block.begin(), block.end());
    }
    // For a maskLength of 107, six digests give 120 bytes and the last 13 are cut.
    mask.resize(maskLength);
    return mask;
}
