#pragma once

#include <cstdint>
#include <string>

// The client's staging file, opened once: everything after the opening reads this descriptor, so a
// file put at the same path later is never what gets installed.
struct StagingFile {
    int folder = -1; // the client's private folder, where the file is deleted again
    int fd = -1;
    std::string name;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
};

// Larger than any driver image; bounds what a client can make the service copy.
constexpr uint64_t HELPER_INSTALL_MAX_IMAGE = 64ull << 20;

// Opens the staging path for the peer: accepted only as a regular file with one link, owned by the
// peer, in the peer's private temporary folder (platform::Paths), which must be the peer's and
// closed to everyone else. The service deletes this file later with its own rights, so a path
// anywhere else (a world-readable file whose digest anyone can compute) is refused. 0 or -1
// (logged).
int helper_install_open_staging(const char* path, uint32_t peerUid, StagingFile* out);
// Deletes the staging file when the name still leads to the file that was opened; 0 or -1.
int helper_install_delete_staging(const StagingFile& staging);
void helper_install_close_staging(StagingFile* staging);
