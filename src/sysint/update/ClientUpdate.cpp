#include "sysint/update/ClientUpdate.h"

#include "base/ezo/Ezo.h"
#include "base/ezo/ResourceStrings.h"
#include "base/log/Logger.h"
#include "platform/files/Paths.h"
#include "platform/tls/SignedCopy.h"
#include "platform/tls/UpdateKey.h"
#include "sysint/update/ProgramReplacement.h"
#include "sysint/update/SignatureDownload.h"
#include "sysint/update/UpdateCheck.h"
#include "sysint/update/UpdateErrors.h"
#include "sysint/update/UpdateHelper.h"
#include "sysint/update/UpdatePrompts.h"
#include "sysint/update/UpdateSystem.h"
#include "sysint/update/VerifiedDownload.h"

#include <unistd.h>

#include <stdexcept>

namespace {

constexpr unsigned kUpdateFailedText = 48036; // "Client update failed. %s"

const VerifiedDownload::Messages kProgramMessages{
    "Could not create download context", "Could not download the Ambrel installer",
    "Upgrade: Could not verify checksum of Ambrel", "Could not rename file",
    "Checksum Failed! Downloaded file has a file checksum missmatch (possible corruption)"};

// A path Windows-style quoting keeps whole: no quote of its own, and no backslash that would
// escape the closing one.
bool quotable(const std::string& path) {
    return !path.empty() && path.find('"') == std::string::npos && path.back() != '\\';
}

std::string quoted(const std::string& path) {
    return "\"" + path + "\"";
}

std::string signatureOf(const std::string& program) {
    return program + ".sig";
}

// Root's copy goes where only root may enter; anyone else's into his own private folder.
std::string copyFolder() {
    try {
        return ::geteuid() == 0 ? platform::Paths::stateFolder() : platform::Paths::privateTempFolder();
    } catch (const std::runtime_error& error) {
        throw Ezo(sysint::kCannotReplaceClient, "CopyFile", error.what());
    }
}

const char* refusal(platform::SignedCopy::Outcome outcome) {
    switch (outcome) {
    case platform::SignedCopy::Outcome::NoSignature:
        return "No signature of the new program";
    case platform::SignedCopy::Outcome::NoFolder:
        return "No folder for the new program";
    case platform::SignedCopy::Outcome::NotCopied:
        return "Could not copy the new program";
    default:
        return "The new program is not signed with the update key";
    }
}

} // namespace

bool ClientUpdate::postUpgradeCommandLine(const std::string& program, const std::string& oldPath,
                                          const std::string& copy, const std::string& signature,
                                          std::string& line) {
    for (const std::string* path : {&program, &oldPath, &copy, &signature}) {
        if (!quotable(*path))
            return false;
    }
    std::string text =
        quoted(program) + " -postupgrade3 " + quoted(oldPath) + " " + quoted(copy) + " " + quoted(signature);
    if (text.size() + 1 > kCommandLineBytes)
        return false;
    line = std::move(text);
    return true;
}

int ClientUpdate::PromptClientUpdate(VaultEntry* vault, int* clientUpdated, int* clientUpToDate) {
    const int upToDate = UpdateCheck::CheckClientUpdate(vault);
    if (clientUpToDate != nullptr)
        *clientUpToDate = upToDate;
    if (upToDate == 1)
        return 1;
    if (options.prompts == nullptr || !options.prompts->confirmClientUpgrade())
        return 0;
    if (UpdateClient(vault) != 1)
        return 0;
    if (clientUpdated != nullptr)
        *clientUpdated = 1;
    return 1;
}

int ClientUpdate::UpdateClient(VaultEntry* vault) {
    VerifiedDownload download;
    if (download.fetch(vault, "/zo/Ambrel.exe", "Ambrel.exe", "Ambrel.exe", kProgramMessages) != 1)
        return 0;
    // Only a program carrying the update key's signature is ever put in place.
    SignatureDownload signature;
    if (!signature.fetch("/zo/Ambrel.exe.sig", "Ambrel.exe.sig") ||
        signature.path() != signatureOf(download.path())) {
        LOG_ERROR("Upgrade: Could not download the signature of Ambrel");
        return 0;
    }
    UpdateSystem& system = UpdateSystem::current();
    const std::string old = system.runningExecutable();
    if (old.empty()) {
        LOG_ERROR("Could not get the current image file name");
        return 0;
    }
    if (UpdateCheck::IsOlderProgram(download.path(), old)) {
        LOG_ERROR("Upgrade: the offered Ambrel is older than the running one");
        return 0;
    }
    if (!quotable(old)) {
        LOG_ERROR("Could not start Ambrel to complete post upgrade process, %d", UpdateHelper::kAccessDenied);
        return 0;
    }
    const bool serviceRuns = system.isServiceRunning(UpdateCheck::kServiceName);
    const char* verb = !options.admin && !serviceRuns ? "runas" : "open";
    // The copy waits for this program to end before it replaces it.
    const int result = download.start(verb, ("-postupgrade " + quoted(old)).c_str(), UpdateSystem::kHide,
                                      UpdateSystem::HelperWait::Running);
    if (!UpdateSystem::reportStart(result, "Upgrade in progress, need to restart Ambrel",
                                   "Could not start Ambrel to complete post upgrade process"))
        return 0;
    download.keep();
    signature.keep();
    return 1;
}

void ClientUpdate::PostUpgrade(const char* oldPath) {
    UpdateSystem& system = UpdateSystem::current();
    try {
        if (oldPath == nullptr || *oldPath == '\0')
            throw Ezo(sysint::kInvalidPostUpgradeArgument);
        const std::string self = system.runningExecutable();
        if (self.empty())
            throw Ezo(sysint::kNoModuleFileName);
        if (!options.admin && system.isServiceInstalled(UpdateCheck::kServiceName) &&
            system.isServiceRunning(UpdateCheck::kServiceName)) {
            // The service runs only the installed program, which checks the new one's signature.
            std::string line;
            std::unique_ptr<QuillonInstance> service;
            if (postUpgradeCommandLine(platform::Paths::installedProgram(), oldPath, self, signatureOf(self),
                                       line))
                service = options.connect();
            if (!service || !service->execute(kExecuteTimeoutMs, line)) {
                LOG_ERROR("Failed to update Ambrel via Quillon");
                throw Ezo(sysint::kCommandNotExecuted);
            }
        } else {
            PostUpgradeCopy(oldPath, self.c_str(), signatureOf(self).c_str());
        }
        if (system.shellExecute("open", oldPath, "-postupgrade2 ", UpdateSystem::kShowNormal) <= 32)
            throw Ezo(sysint::kCommandNotExecuted);
    } catch (const Ezo& error) {
        if (options.prompts != nullptr)
            options.prompts->showUpdateFailed(
                FormatResourceString(kUpdateFailedText, error.getUserMessage(false).c_str()));
        if (oldPath != nullptr && *oldPath != '\0')
            system.shellExecute("open", oldPath, " -noupdatecheck", UpdateSystem::kShowNormal);
    }
}

int ClientUpdate::PostUpgradeCopy(const char* targetPath, const char* newProgram, const char* signatureFile) {
    const std::string target = targetPath != nullptr ? targetPath : "";
    const std::string source = newProgram != nullptr ? newProgram : "";
    // Nothing is copied for a file that may not be replaced.
    ProgramReplacement::checkTarget(target);
    platform::SignedCopy copy;
    const platform::SignedCopy::Outcome outcome = copy.take(
        source, signatureFile != nullptr ? signatureFile : "", platform::updateKey(), copyFolder(), "ambrel");
    if (outcome != platform::SignedCopy::Outcome::Taken) {
        LOG_ERROR("%s (refused): %s", refusal(outcome), source.c_str());
        throw Ezo(sysint::kCannotReplaceClient, "CopyFile", refusal(outcome));
    }
    // A signature proves who made the program, not that it is the latest he made.
    if (UpdateCheck::IsOlderProgram(copy.path(), target))
        throw Ezo(sysint::kCannotReplaceClient, "CopyFile",
                  "The new program is older than the installed one");
    LOG_DEBUG("Copy %s to %s", source.c_str(), target.c_str());
    ProgramReplacement::replace(copy.path(), target, [this](uint32_t ms) { options.pause(ms); });
    return 1;
}
