#pragma once

#include "sysint/update/VaultEntry.h"

#include <cstdint>
#include <string>

class UpdateSteps;

// The update check: any difference between a file on disk and its vault digest means another
// version is available. Nothing is thrown or shown here; every step logs and returns a result.
class UpdateCheck {
public:
    static constexpr const char* kServiceName = "AmbrelQuillon";

    // 1 when the file's MD5 digest equals md5, else 0.
    static int VerifyFileChecksum(const char* path, const uint8_t md5[16]);
    // 1 when the running program equals its vault entry, else 0.
    static int CheckClientUpdate(VaultEntry* vault);
    // The candidate's version stamp is older than the reference's, compared part by part; a program
    // without a stamp is older than one with a stamp. True (refused) when the reference's stamp
    // cannot be read. An update
    // that differs need not be newer: a server the user did not choose could offer an old signed
    // program.
    static bool IsOlderProgram(const std::string& candidate, const std::string& reference);
    // 0 the service equals its entry; 1 it is missing; 2 it differs; -1 no usable entry.
    static int QuillonCheck(VaultEntry* vault);
    // One update check: asks the update server for the vault and hands what differs to steps.
    // 1 when the program was replaced, or something was installed, upgraded or started for an update
    // and the service step did not fail, else 0; *exitForUpdate = 1 when the program was replaced.
    static int ClientSoftwareUpdate(int checkClient, int checkService, int* exitForUpdate, UpdateSteps& steps,
                                    int* clientUpToDate, int* serviceUpToDate);
};
