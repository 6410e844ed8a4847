/*
 * Fetches a signature file through the shared download helpers and owns it by its path, which
 * stays empty unless both download and rename succeed; the destructor unlinks what that path names
 * unless it is kept.
 */
#include "sysint/update/SignatureDownload.h"

#include "sysint/http/DownloadHelper.h"
#include "sysint/update/UpdateSettings.h"
#include "sysint/update/UpdateSystem.h"

#include <unistd.h>

SignatureDownload::~SignatureDownload() {
    if (!file.empty() && !kept)
        ::unlink(file.c_str());
}

bool SignatureDownload::fetch(const char* requestPath, const char* name) {
    DownloadContext* context = nullptr;
    if (DownloadHelper(&context, UpdateSettings::getAutoUpdateServer().c_str(), 0) != 0)
        return false;
    if (DownloadFile(context, requestPath, UpdateSystem::current().connectTimeoutSeconds()) == 1) {
        if (DownloadRenameFile(context, name, nullptr, 0) == 1)
            file = context->tempFile;
        else
            ::unlink(context->tempFile.c_str());
    }
    // The path was copied out above, before the context is released.
    DownloadHelperFree(&context);
    return !file.empty();
}
