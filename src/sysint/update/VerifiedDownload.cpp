#include "sysint/update/VerifiedDownload.h"

#include "base/log/Logger.h"
#include "platform/process/Process.h"
#include "platform/tls/FileSignature.h"
#include "sysint/http/DownloadHelper.h"
#include "sysint/update/UpdateCheck.h"
#include "sysint/update/UpdateSettings.h"
#include "sysint/update/UpdateSystem.h"
#include "sysint/update/UpdateVault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace {

// The open file by a name that cannot be made to point elsewhere while we hold it.
std::string descriptorPath(int fd) {
    return "/proc/" + std::to_string(platform::currentProcessId()) + "/fd/" + std::to_string(fd);
}

} // namespace

VerifiedDownload::~VerifiedDownload() {
    if (!kept && !opensLater && !file.empty())
        ::unlink(file.c_str());
    if (fd >= 0)
        ::close(fd);
}

int VerifiedDownload::fetch(VaultEntry* vault, const char* requestPath, const char* entryName,
                            const char* tempName, const Messages& messages) {
    if (fd >= 0 || !file.empty())
        return 0; // one file per object
    DownloadContext* context = nullptr;
    if (DownloadHelper(&context, UpdateSettings::getAutoUpdateServer().c_str(), 1) != 0) {
        LOG_ERROR("%s", messages.noContext);
        return 0;
    }
    int result = 0;
    const VaultEntry* entry = nullptr;
    if (DownloadFile(context, requestPath, UpdateSystem::current().connectTimeoutSeconds()) != 1) {
        LOG_ERROR("%s", messages.noDownload);
    } else if ((entry = UpdateVault::FindVaultEntry(vault, entryName)) == nullptr) {
        LOG_WARNING("%s", messages.noEntry);
        ::unlink(context->tempFile.c_str());
    } else if (DownloadRenameFile(context, tempName, nullptr, 0) != 1) {
        LOG_ERROR("%s, %d", messages.noRename, errno);
        ::unlink(context->tempFile.c_str());
    } else {
        file = context->tempFile;
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        // Checked through the descriptor, then made runnable through it: one file throughout.
        if (fd >= 0 && UpdateCheck::VerifyFileChecksum(descriptorPath(fd).c_str(), entry->md5) == 1 &&
            ::fchmod(fd, 0500) == 0)
            result = 1;
        else
            LOG_INFO("%s", messages.badChecksum);
    }
    DownloadHelperFree(&context);
    if (result == 0 && !file.empty()) {
        ::unlink(file.c_str());
        file.clear();
    }
    if (result == 0 && fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    return result;
}

bool VerifiedDownload::signedBy(const std::string& signatureFile, const std::string& publicKeyPem) const {
    std::vector<uint8_t> signature;
    return fd >= 0 && platform::readSignatureFile(signatureFile, &signature) &&
           platform::verifyFileSignature(publicKeyPem, fd, signature);
}

void VerifiedDownload::discard() {
    if (!file.empty())
        ::unlink(file.c_str());
    file.clear();
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int VerifiedDownload::start(const char* verb, const char* parameters, int showCmd) {
    // The name in the private folder still names the file checked: nobody else can change that
    // folder, and the check catches our own mistakes.
    struct stat opened {};
    struct stat named {};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || ::lstat(file.c_str(), &named) != 0 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return 2; // SE_ERR_FNF: nothing verified to start
    UpdateSystem& system = UpdateSystem::current();
    const int result = system.shellExecute(verb, file.c_str(), parameters, showCmd);
    // An elevation helper, or the interpreter of a script, opens the file by its name after the
    // start returned, maybe after this process ended: such a file stays in the private folder.
    char magic[2] = {};
    const bool script = ::pread(fd, magic, sizeof magic, 0) == 2 && magic[0] == '#' && magic[1] == '!';
    opensLater = result > 32 && (script || system.startsThroughHelper(verb));
    return result;
}
