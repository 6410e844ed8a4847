/*
 * Decides what needs an update by comparing MD5 digests of files on disk with the vault's entries,
 * and offers a separate comparison of version stamps, since a digest tells only same from
 * different. ClientSoftwareUpdate obtains the vault once, runs the service's step before the
 * program's and frees the vault on each way out after the request. The steps are passed in as an
 * interface and may call back into the checks here, as QuillonUpdate does with QuillonCheck.
 */
#include "sysint/update/UpdateCheck.h"

#include "base/log/Logger.h"
#include "base/system/FileDigest.h"
#include "platform/files/FileVersion.h"
#include "sysint/update/UpdateSettings.h"
#include "sysint/update/UpdateSteps.h"
#include "sysint/update/UpdateSystem.h"
#include "sysint/update/UpdateVault.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kProgramEntry = "Ambrel.exe";
constexpr const char* kServiceEntry = "Quillon.exe";

std::string hexOf(const uint8_t digest[16]) {
    // Two digits for each of 16 bytes and a terminator make 33. Each snprintf may write 3 bytes,
    // and its terminator is overwritten by the next pair; the byte 10 becomes "0a".
    char text[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

} // namespace

// The result 0 covers a file that cannot be read as well as one that differs, so callers treat an
// unreadable file as outdated: QuillonCheck then answers 2.
int UpdateCheck::VerifyFileChecksum(const char* path, const uint8_t md5[16]) {
    uint8_t digest[16];
    if (path == nullptr || md5 == nullptr || !computeFileMd5(path, digest, false)) {
        LOG_ERROR("Could not get the checksum of the file: %s", path != nullptr ? path : "");
        return 0;
    }
    if (std::memcmp(digest, md5, sizeof digest) == 0)
        return 1;
    LOG_DEBUG("File checksum is different: ");
    LOG_DEBUG("  FILE A: %s", hexOf(digest).c_str());
    LOG_DEBUG("  FILE B: %s", hexOf(md5).c_str());
    return 0;
}

bool UpdateCheck::IsOlderProgram(const std::string& candidate, const std::string& reference) {
    // Without the reference's stamp nothing can be said to be newer: a missing or replaced
    // reference must not turn the check off.
    platform::VersionStamp current{};
    if (!platform::readVersionStamp(reference, current)) {
        LOG_ERROR("No version stamp in %s to compare %s with", reference.c_str(), candidate.c_str());
        return true;
    }
    platform::VersionStamp offered{};
    if (!platform::readVersionStamp(candidate, offered)) {
        LOG_ERROR("No version stamp in %s", candidate.c_str());
        return true;
    }
    if (offered >= current)
        return false;
    LOG_ERROR("%s is of version %s, older than %s of version %s", candidate.c_str(),
              platform::versionText(offered).c_str(), reference.c_str(),
              platform::versionText(current).c_str());
    return true;
}

// Failures share the result 0 with a real difference: no path for the running program or no vault
// entry also gives 0, and only the log tells them apart.
int UpdateCheck::CheckClientUpdate(VaultEntry* vault) {
    const std::string path = UpdateSystem::current().runningExecutable();
    if (path.empty()) {
        LOG_ERROR("Failed to get filename of current application");
        return 0;
    }
    // This edition is native to its system; the 64-bit entry serves only 32-bit programs on a
    // 64-bit Windows.
    const VaultEntry* entry = UpdateVault::FindVaultEntry(vault, kProgramEntry);
    if (entry == nullptr) {
        LOG_ERROR("No entry found for the name: %s", kProgramEntry);
        return 0;
    }
    if (VerifyFileChecksum(path.c_str(), entry->md5) == 1)
        return 1;
    LOG_INFO("Checksum different! File on disk has different checksum than the one available on server");
    return 0;
}

int UpdateCheck::QuillonCheck(VaultEntry* vault) {
    UpdateSystem& system = UpdateSystem::current();
    if (!system.isServiceInstalled(kServiceName)) {
        LOG_INFO("Service does not exist");
        return 1;
    }
    // The file compared is the record's program, not its whole quoted command line: that names no
    // file, and a service up to date would be offered an upgrade at every start.
    const std::string program = system.serviceProgram(kServiceName);
    if (program.empty()) {
        LOG_ERROR("Could not get service location");
        // A record without a usable program path is treated like a missing service, so an install
        // is offered, not an upgrade.
        return 1;
    }
    const VaultEntry* entry = UpdateVault::FindVaultEntry(vault, kServiceEntry);
    if (entry == nullptr) {
        LOG_INFO("The update server offers no service program; the installed service is kept");
        // Kept apart from 0 so that a missing entry is not mistaken for an up-to-date service;
        // HandleQuillonUpgrade turns it into its own 0.
        return -1;
    }
    return VerifyFileChecksum(program.c_str(), entry->md5) == 1 ? 0 : 2;
}

int UpdateCheck::ClientSoftwareUpdate(int checkClient, int checkService, int* exitForUpdate,
                                      UpdateSteps& steps, int* clientUpToDate, int* serviceUpToDate) {
    if (!checkClient && !checkService)
        return 0;
    const char* paths[] = {"/zo/Quillon.exe", "/zo/AmbrelInstall.exe", "/zo/Ambrel.exe",
                           "/zo/x64/Ambrel.exe"};
    if (!UpdateVault::ServerSet())
        return 0;
    VaultEntry* vault = nullptr;
    // The 4 is the length of paths and must change with it. A successful call that leaves the
    // vault null is treated as a failure too.
    if (UpdateVault::GetUpdateVault(paths, 4, &vault) != 1 || vault == nullptr) {
        LOG_INFO("Failed to obtain file checksums from server %s",
                 UpdateSettings::getAutoUpdateServer().c_str());
        UpdateVault::FreeVault(&vault);
        return 0;
    }
    bool serviceFailed = false;
    int serviceChanged = 0;
    if (checkService) {
        int upToDate = 0;
        // A failure is only remembered here, so that the program still gets its own update step.
        if (steps.HandleQuillonUpgrade(vault, &upToDate, &serviceChanged) == 0)
            serviceFailed = true;
        if (serviceUpToDate != nullptr)
            *serviceUpToDate = upToDate;
    }
    int clientUpdated = 0;
    if (checkClient) {
        int upToDate = 0;
        const int prompted = steps.PromptClientUpdate(vault, &clientUpdated, &upToDate);
        if (clientUpToDate != nullptr)
            *clientUpToDate = upToDate;
        if (prompted == 0) {
            UpdateVault::FreeVault(&vault);
            return 0;
        }
        // The flag is set but never cleared here, so the caller must initialise it.
        if (clientUpdated == 1 && exitForUpdate != nullptr)
            *exitForUpdate = 1;
    }
    UpdateVault::FreeVault(&vault);
    // A replaced program must make way for the new one whatever the service's step came to.
    if (serviceFailed && clientUpdated == 0)
        return 0;
    // With a failed service step and a replaced program the guard above does not apply and the
    // result is 1; with both flags 0 nothing changed and it is 0.
    return clientUpdated || serviceChanged ? 1 : 0;
}
