/*
 * Turns the verdict of QuillonCheck into an install, a start followed by an upgrade, or nothing,
 * and asks the user through the prompts before each of them. Both downloads take the same road:
 * the file, then its signature, and only then is it run or handed to the service. An install
 * launches a separate program, so its outcome is polled for; an upgrade is a request to the
 * running service, which is why the service is started first. Failures end in log entries and
 * result values.
 */
#include "sysint/update/QuillonUpdate.h"

#include "base/ezo/ResourceStrings.h"
#include "base/log/Logger.h"
#include "platform/system/Clock.h"
#include "platform/tls/UpdateKey.h"
#include "sysint/update/SignatureDownload.h"
#include "sysint/update/UpdateCheck.h"
#include "sysint/update/UpdateHelper.h"
#include "sysint/update/UpdatePrompts.h"
#include "sysint/update/UpdateSystem.h"
#include "sysint/update/VerifiedDownload.h"

#include <algorithm>

namespace {

constexpr const char* kService = UpdateCheck::kServiceName;
constexpr unsigned kNoElevationHelperText = 48037; // the command an administrator runs instead
constexpr unsigned kElevationRefusedText = 48035;  // the same, when the rights were not granted

// The two message sets differ only in their prefix, which tells an upgrade's failure from an
// install's.
const VerifiedDownload::Messages kInstallerMessages{
    "Could not create download context", "Could not download the Ambrel installer",
    "Could not verify checksum of Quillon", "Could not rename file",
    "Checksum Failed! Downloaded file is corrupt or misplaced"};

const VerifiedDownload::Messages kServiceMessages{
    "Upgrade: Could not create download context", "Upgrade: Could not download the Ambrel installer",
    "Upgrade: Could not verify checksum of Quillon", "Upgrade: Could not rename file",
    "Upgrade: Checksum Failed! Downloaded file is corrupt or misplaced"};

} // namespace

bool QuillonUpdate::signedDownload(VerifiedDownload& download, SignatureDownload& signature,
                                   const char* requestPath, const char* name, const char* what) {
    // Stays null while the signature holds; otherwise it carries the one reason that both the log
    // and the window give.
    const char* refused = nullptr;
    if (!signature.fetch(requestPath, name))
        refused = "the update server offers no signature of it";
    else if (!download.signedBy(signature.path(), platform::updateKey()))
        refused = "it is not signed with the update key (a missing, malformed or foreign signature, or "
                  "one of other bytes)";
    if (refused == nullptr)
        return true;
    LOG_ERROR("Upgrade: %s is refused and deleted: %s", what, refused);
    // Discarded before the user is told, so that the refused file is gone even while the window is
    // still open.
    download.discard();
    if (options.prompts != nullptr)
        options.prompts->showUpdateFailed(std::string("The update of ") + what + " failed: " + refused + ".");
    return false;
}

// A result of 1 means that the verdict was dealt with, even when the user declined or a step
// failed; what really happened is in *serviceChanged. That flag is written only when the service
// is up to date or a step succeeded, so the caller must set it to 0 beforehand.
int QuillonUpdate::HandleQuillonUpgrade(VaultEntry* vault, int* serviceUpToDate, int* serviceChanged) {
    *serviceUpToDate = 0;
    UpdatePrompts* prompts = options.prompts;
    switch (UpdateCheck::QuillonCheck(vault)) {
    case 0:
        *serviceUpToDate = 1;
        *serviceChanged = 0;
        return 1;
    case 1:
        // Without prompts nobody can agree, so nothing is installed; the upgrade below follows the
        // same rule.
        if (prompts != nullptr && prompts->confirmQuillon(UpdatePrompts::QuillonMode::Install)) {
            if (QuillonInstall(vault) == 1)
                *serviceChanged = 1;
            // QuillonInstall reports only that the installer was launched, so the service itself
            // has to be watched for. A timeout is logged and leaves *serviceChanged as it is.
            if (QuillonWait4Start(kWaitAfterInstallSeconds) == 0)
                LOG_WARNING("Failed to wait for Q/N to start");
        } else {
            LOG_INFO("User have cancelled the install of Quillon");
        }
        return 1;
    case 2:
        // The upgrade is carried out by the service, so it is offered only once the service runs
        // or its start was launched; declining the start also skips the upgrade question.
        if (!QuillonStart()) {
            LOG_DEBUG("Failed to start Quillon");
        } else if (prompts != nullptr && prompts->confirmQuillon(UpdatePrompts::QuillonMode::Upgrade)) {
            if (QuillonUpgrade(vault) == 1)
                *serviceChanged = 1;
        } else {
            LOG_INFO("User have cancelled the upgrade of Quillon");
        }
        return 1;
    // Reached with -1, when the vault has no entry for the service.
    default:
        return 0;
    }
}

int QuillonUpdate::QuillonInstall(VaultEntry* vault) {
    VerifiedDownload download;
    if (download.fetch(vault, "/zo/AmbrelInstall.exe", "AmbrelInstall.exe", "AmbrelInstall.exe",
                       kInstallerMessages) != 1)
        return 0;
    SignatureDownload signature;
    if (!signedDownload(download, signature, "/zo/AmbrelInstall.exe.sig", "AmbrelInstall.exe.sig",
                        "the Quillon installer"))
        return 0;
    // The installer's rights come from the verb: "runas" asks for elevation unless the options
    // already say administrator. The 1 returned below stands for a launch, not for a finished
    // installation.
    const int result = download.start(elevatedVerb(), "--install-quillon", UpdateSystem::kHide);
    return UpdateSystem::reportStart(result, "Successfully started the installer",
                                     "Could not start installer")
               ? 1
               : 0;
}

int QuillonUpdate::QuillonUpgrade(VaultEntry* vault) {
    VerifiedDownload download;
    if (download.fetch(vault, "/zo/Quillon.exe", "Quillon.exe", "Quillon.exe", kServiceMessages) != 1)
        return 0;
    // The service checks again in root's own copy; nothing unsigned is even handed to it.
    SignatureDownload signature;
    if (!signedDownload(download, signature, "/zo/Quillon.exe.sig", "Quillon.exe.sig", "Quillon"))
        return 0;
    std::unique_ptr<QuillonInstance> service = options.connect();
    if (!service) {
        LOG_ERROR("Upgrade: Failed to connect to Quillon");
        return 0;
    }
    // The installed service program takes the new one only with a signature of the build's key.
    const std::string program = UpdateSystem::current().serviceProgram(kService);
    // The service receives paths, not bytes, so the signature object must outlive this call: its
    // destructor unlinks the file.
    if (!service->updateservice(0, program, download.path(), signature.path())) {
        LOG_ERROR("Upgrade: Failed to communicate with Quillon");
        return 0;
    }
    // The service is started again whether or not its program was replaced, so being ready proves
    // nothing by itself: the program it runs must be the one the vault names.
    if (!service->untilReady(kReadyWaitMs) || UpdateCheck::QuillonCheck(vault) != 0) {
        // Also reached when the second check gives 1 or -1: only a digest equal to the vault's
        // counts as upgraded.
        LOG_ERROR("Upgrade: Failed to upgrade Quillon");
        return 0;
    }
    LOG_INFO("Upgrade: Successfully upgraded Quillon");
    return 1;
}

bool QuillonUpdate::QuillonStart() {
    UpdateSystem& system = UpdateSystem::current();
    // A running service needs neither the user's consent nor elevation, so this comes before the
    // prompt.
    if (system.isServiceRunning(kService)) {
        LOG_DEBUG("Quillon is already running");
        return true;
    }
    const std::string program = system.serviceProgram(kService);
    if (program.empty()) {
        LOG_ERROR("Could not get service location path");
        return false;
    }
    if (options.prompts == nullptr || !options.prompts->confirmQuillon(UpdatePrompts::QuillonMode::Start)) {
        LOG_INFO("User have cancelled the request to install Quillon");
        return false;
    }
    const int result =
        system.shellExecute(elevatedVerb(), program.c_str(), "--service-start", UpdateSystem::kHide);
    // Nothing else would show that the start never happened; the user learns what an administrator
    // can do instead.
    if (result == UpdateHelper::kNoElevationHelper && options.prompts != nullptr)
        options.prompts->showUpdateFailed(FormatResourceString(kNoElevationHelperText, program.c_str()));
    // These two results get a window of their own with the program's path in it; other failed
    // starts are only reported through reportStart.
    if (result == UpdateHelper::kAccessDenied && options.prompts != nullptr)
        options.prompts->showUpdateFailed(FormatResourceString(kElevationRefusedText, program.c_str()));
    return UpdateSystem::reportStart(result, "Successfully started Quillon", "Could not start Quillon");
}

int QuillonUpdate::QuillonWait4Start(int seconds) {
    UpdateSystem& system = UpdateSystem::current();
    platform::Clock& clock = platform::Clock::current();
    // A negative number of seconds counts as 0, which still allows one check. The 64-bit factor
    // keeps the product from overflowing an int.
    const int64_t deadline = clock.monotonicMilliseconds() + std::max(seconds, 0) * int64_t{1000};
    // The state is read before the time, so a last check follows the last pause. With 5 seconds
    // and checks that take no time, there are checks at 0, 1, 2, 3, 4 and 5 seconds before 0 is
    // returned.
    for (;;) {
        if (system.isServiceInstalled(kService) && system.isServiceRunning(kService)) {
            LOG_INFO("Quillon is now installed and running!");
            return 1;
        }
        const int64_t left = deadline - clock.monotonicMilliseconds();
        if (left <= 0)
            return 0;
        // The pause is cut to the time left: with 300 ms to go it lasts 300 ms, not 1000.
        options.pause(static_cast<uint32_t>(std::min<int64_t>(left, kPollMs)));
    }
}
