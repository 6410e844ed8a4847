#pragma once

#include "sysint/update/UpdateSystem.h"
#include "sysint/update/VaultEntry.h"

#include <string>

// One update file fetched to be started: downloaded from the update server, moved into the
// private temporary folder under its name, and checked against its vault entry through a
// descriptor, and started by its name there only while that name still leads to the file checked.
// The private folder (0700) is the user's own, so nobody else can put another file under the name.
// A file without a usable vault entry, or whose digest differs, is deleted before anything could
// start it.
class VerifiedDownload {
public:
    // The texts a step logs, each completed as the comment says.
    struct Messages {
        const char* noContext;   // level 1
        const char* noDownload;  // level 1
        const char* noEntry;     // level 2
        const char* noRename;    // level 1, followed by ", " and the error number
        const char* badChecksum; // level 3
    };

    VerifiedDownload() = default;
    // Deletes the file unless kept, or started elevated or as a script (the elevation helper or
    // the interpreter opens it by its name later).
    ~VerifiedDownload();
    VerifiedDownload(const VerifiedDownload&) = delete;
    VerifiedDownload& operator=(const VerifiedDownload&) = delete;

    // 1 when the file was fetched and verified, else 0 (logged, nothing left on disk).
    int fetch(VaultEntry* vault, const char* requestPath, const char* entryName, const char* tempName,
              const Messages& messages);
    // Whether the signature in signatureFile, by the private half of the PEM public key, holds over
    // the verified file as its descriptor reads it: the very file start() starts.
    bool signedBy(const std::string& signatureFile, const std::string& publicKeyPem) const;
    // Deletes the file at once (one refused after the fetch).
    void discard();
    // Starts the verified file (UpdateSystem::shellExecute); its result, above 32 when started.
    int start(const char* verb, const char* parameters, int showCmd);
    // The file stays when this object goes (a program that finishes its own update).
    void keep() { kept = true; }
    const std::string& path() const { return file; }

private:
    std::string file;
    int fd = -1;
    bool kept = false;
    bool opensLater = false;
};
