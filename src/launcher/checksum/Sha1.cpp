/*
 * Hashes one block of memory in a fresh context, stopping at the first step that fails.
 */
#include "launcher/checksum/Sha1.h"

bool Sha1::of(const void* data, size_t size, Digest& digest) {
    Sha1 hash;
    return hash.update(data, size) && hash.final(digest);
}
