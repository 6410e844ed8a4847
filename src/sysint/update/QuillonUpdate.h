#pragma once

#include "sysint/update/UpdateOptions.h"
#include "sysint/update/VaultEntry.h"

class SignatureDownload;
class VerifiedDownload;

// The service's side of an update: the privileged service Quillon installed by the downloaded
// installer ("--install-quillon"), started by its own program ("--service-start"), or upgraded by
// asking the running service to execute the new program ("--service-upgrade"). Every step logs
// and gives a result; nothing is thrown.
class QuillonUpdate {
public:
    static constexpr int kWaitAfterInstallSeconds = 5;
    static constexpr uint32_t kReadyWaitMs = 10000;
    static constexpr uint32_t kPollMs = 1000;

    explicit QuillonUpdate(UpdateOptions options) : options(std::move(options)) {}

    // 1, or 0 when the vault has no entry for the service.
    int HandleQuillonUpgrade(VaultEntry* vault, int* serviceUpToDate, int* serviceChanged);
    // 1 when the verified installer was started.
    int QuillonInstall(VaultEntry* vault);
    // 1 when the service upgraded itself to the verified program.
    int QuillonUpgrade(VaultEntry* vault);
    // True when the service runs or its start was launched.
    bool QuillonStart();
    // 1 when the service is installed and running within seconds (checked at once and then every
    // second on platform::Clock), else 0.
    int QuillonWait4Start(int seconds);

private:
    // Fetches the download's signature file and checks it with the build's update key over the
    // download's open file; when that fails, the download is deleted and the user told (what names
    // the program). Nothing offered runs, or is handed on, before this holds.
    bool signedDownload(VerifiedDownload& download, SignatureDownload& signature, const char* requestPath,
                        const char* name, const char* what);
    const char* elevatedVerb() const { return options.admin ? "open" : "runas"; }

    UpdateOptions options;
};
