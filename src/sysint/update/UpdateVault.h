#pragma once

#include "sysint/update/VaultEntry.h"

// The update vault: the MD5 digests the update server ("UpdateServer" setting) gives for the
// update files, asked with the update-check form and read from its XML answer of top-level
// elements with the attributes "name" and "checksum" (Base64 of the 16-byte digest).
class UpdateVault {
public:
    // Whether an update server is set. None is a choice of the installation, not a failure: the
    // first call that finds none says so once, at information level.
    static bool ServerSet();
    // Asks the update server about the request paths; 1 and the list on success, else 0 (also,
    // quietly, without a server). The answer's temporary file is deleted in every case.
    static int GetUpdateVault(const char* paths[], int count, VaultEntry** list);
    // Puts an entry in front of the list for every top-level element with attributes; 1 when the
    // document was read to its end, 0 when it could not be read or memory ran out.
    static int CreateVaultFromFile(const char* path, VaultEntry** list);
    // The first entry whose name equals name without regard to case (so the last one in the
    // document); null when there is none or it carries no usable digest, so that such a file
    // counts as absent.
    static VaultEntry* FindVaultEntry(VaultEntry* list, const char* name);
    static void FreeVault(VaultEntry** list);
};
