#pragma once

#include <cstdint>

// One file of the update vault: the MD5 digest the update server gives for an update file. The
// vault is a singly linked list of entries in reverse document order (UpdateVault.h).
struct VaultEntry {
    static constexpr uint16_t kChecksumRead = 1; // flags: md5 holds exactly 16 decoded bytes

    VaultEntry* next = nullptr;
    char name[64] = {}; // always terminated; empty when the server's name did not fit
    uint16_t flags = 0;
    uint8_t md5[16] = {};
};
