#include "sysint/update/ClientUpdate.h"

#include "base/ezo/Ezo.h"
#include "base/ezo/ResourceStrings.h"
#include "base/log/Logger.h"
#include "platform/files/LargestProgram.h"
#include "platform/files/Paths.h"
#include "platform/process/Identity.h"
#include "platform/tls/SignedCopy.h"
#include "platform/tls/UpdateKey.h"
#include "sysint/update/PendingRelaunch.h"
#include "sysint/update/ProgramReplacement.h"
#include "sysint/update/SignatureDownload.h"
#include "sysint/update/UpdateCheck.h"
#include "sysint/update/UpdateErrors.h"
#include "sysint/update/UpdateHelper.h"
#include "sysint/update/UpdatePrompts.h"
#include "sysint/update/UpdateSystem.h"
#include "sysint/update/UpdateVault.h"
#include "sysint/update/VerifiedDownload.h"

#include <unistd.h>

#include <stdexcept>

namespace {

constexpr unsigned kUpdateFailedText = 48036; // "Client update failed. %s"
constexpr unsigned kClientRightsRefusedText =
    48032;                                      // the rights were not granted: what an administrator can do
constexpr unsigned kClientNoPkexecText = 48033; // no pkexec: the same

// What the running service's refusal tells the user, and the administrator he asks.
const char* const kServiceRefusedReason =
    "The Quillon service did not put the new program in place; its log (EXEC lines) says why. It runs "
    "the update only of the program its \"ClientProgram\" setting names, while only root may write "
    "that program and its folder.";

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
        return "The update server offers no signature of the new program";
    case platform::SignedCopy::Outcome::NoFolder:
        return "No folder for the new program";
    case platform::SignedCopy::Outcome::NotCopied:
        return "Could not copy the new program (it must be a regular file, not a link)";
    case platform::SignedCopy::Outcome::TooLarge:
        static_assert(platform::kLargestProgramBytes == 256u << 20, "the text names the bound");
        return "The new program is larger than any program of ours (256 MB)";
    default:
        return "The new program is not signed with the update key (a missing, malformed or foreign "
               "signature, or one of other bytes)";
    }
}

// A copy that an older program started through pkexec runs as root for the user who asked: the
// program started again from here would be root's, without the user's desktop. The user starts his
// own again.
bool rootForAnotherUser() {
    const std::optional<uint32_t> user = platform::desktopUserId();
    return platform::isAdministrator() && getuid() == 0 && user.has_value() && *user != 0;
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
        return failed("The new program could not be downloaded, or differs from the update server's digest.");
    SignatureDownload signature;
    if (!signature.fetch("/zo/Ambrel.exe.sig", "Ambrel.exe.sig") ||
        signature.path() != signatureOf(download.path())) {
        LOG_ERROR("Upgrade: Could not download the signature of Ambrel");
        return failed(refusal(platform::SignedCopy::Outcome::NoSignature));
    }
    // Nothing of the download is looked at, let alone run, before the update key's signature holds
    // over a copy of its own: a hostile file could skip any check of its own.
    platform::SignedCopy checked;
    try {
        const platform::SignedCopy::Outcome outcome =
            checked.take(download.path(), signature.path(), platform::updateKey(), copyFolder(), "ambrel");
        if (outcome != platform::SignedCopy::Outcome::Taken) {
            LOG_ERROR("Upgrade: %s (refused, deleted): %s", refusal(outcome), download.path().c_str());
            return failed(refusal(outcome));
        }
    } catch (const Ezo& error) {
        return failed(error.getUserMessage(false));
    }
    const std::string old = UpdateSystem::current().runningExecutable();
    if (old.empty()) {
        LOG_ERROR("Could not get the current image file name");
        return failed("Could not get the current image file name");
    }
    if (UpdateCheck::IsOlderProgram(checked.path(), old)) {
        LOG_ERROR("Upgrade: the offered Ambrel is older than the running one");
        return failed("The offered program is not newer than the running one.");
    }
    checked.discard();
    const VaultEntry* entry = UpdateVault::FindVaultEntry(vault, "Ambrel.exe");
    try {
        // The new bytes go in before anything of them runs; the one to run them is the installed
        // program, started again as the user who asked.
        if (old != platform::Paths::installedProgram())
            throw Ezo(sysint::kCannotReplaceClient, "CopyFile",
                      "the running program " + old + " is not the installed one, " +
                          platform::Paths::installedProgram());
        if (!install(old, download.path(), signature.path()))
            return 0;
        if (entry == nullptr || UpdateCheck::VerifyFileChecksum(old.c_str(), entry->md5) != 1)
            throw Ezo(sysint::kCannotReplaceClient, "CopyFile", "The installed program was not replaced");
    } catch (const Ezo& error) {
        LOG_ERROR("Upgrade: %s", error.getUserMessage(false).c_str());
        return failed(error.getUserMessage(false));
    }
    LOG_INFO("Upgrade done, need to restart Ambrel");
    PendingRelaunch::ask(old);
    return 1;
}

bool ClientUpdate::install(const std::string& old, const std::string& program, const std::string& signature) {
    UpdateSystem& system = UpdateSystem::current();
    if (options.admin) {
        PostUpgradeCopy(old.c_str(), program.c_str(), signature.c_str());
        return true;
    }
    std::string line;
    const std::string installed = platform::Paths::installedProgram();
    if (!postUpgradeCommandLine(installed, old, program, signature, line))
        throw Ezo(sysint::kCommandNotExecuted, "Command", "the paths do not fit in a command line");
    if (system.isServiceRunning(UpdateCheck::kServiceName)) {
        // The service runs commands only for the installed program: this one, never the download.
        std::unique_ptr<QuillonInstance> service = options.connect();
        if (service && service->unavailable() == 0) {
            if (service->execute(kExecuteTimeoutMs, line))
                return true;
            LOG_ERROR("Failed to update Ambrel via Quillon");
            failed(kServiceRefusedReason);
            return false;
        }
        // A service that does not serve this user (not a member of its client group) leaves the
        // administrator's rights to ask for.
        LOG_INFO("Upgrade: Quillon does not serve this user (%u); asking for the administrator's rights",
                 service ? service->unavailable() : QuillonInstance::kServiceNoAnswer);
    }
    // pkexec runs the installed program, which checks the signature again in root's own folder.
    const int result = system.shellExecute(
        "runas", installed.c_str(), line.substr(quoted(installed).size() + 1).c_str(), UpdateSystem::kHide);
    if (UpdateSystem::reportStart(result, "The installed program ran as the administrator to replace itself",
                                  "Upgrade: the installed program could not run as the administrator"))
        return true;
    if (result != UpdateHelper::kNoElevationHelper && result != UpdateHelper::kAccessDenied)
        throw Ezo(sysint::kCommandNotExecuted, "pkexec", "result " + std::to_string(result));
    // The user learns why, and what an administrator can do instead.
    if (options.prompts != nullptr)
        options.prompts->showUpdateFailed(FormatResourceString(
            result == UpdateHelper::kNoElevationHelper ? kClientNoPkexecText : kClientRightsRefusedText,
            installed.c_str()));
    return false;
}

int ClientUpdate::failed(const std::string& reason) {
    if (options.prompts != nullptr)
        options.prompts->showUpdateFailed(FormatResourceString(kUpdateFailedText, reason.c_str()));
    return 0;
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
        if (rootForAnotherUser()) {
            LOG_INFO("Ambrel was updated as root for the user who asked; it starts again when he starts it");
            return;
        }
        if (system.shellExecute("open", oldPath, "-postupgrade2 ", UpdateSystem::kShowNormal) <= 32)
            throw Ezo(sysint::kCommandNotExecuted);
    } catch (const Ezo& error) {
        failed(error.getUserMessage(false));
        if (oldPath != nullptr && *oldPath != '\0' && !rootForAnotherUser())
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
