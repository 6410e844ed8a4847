/*
 * Fetches an archive over https into a memory copy and installs it only after its MD5 has matched.
 * The copy must be new, since a sealed or failed one takes no bytes. After a mismatch or a failed
 * install the copy is already sealed, so the caller must go by the result and not by sealed().
 */
#include "launcher/download/DownloadApplication.h"

#include "base/log/Logger.h"
#include "launcher/LauncherErrors.h"
#include "launcher/download/ArchiveCopy.h"
#include "launcher/download/InstallArchive.h"
#include "sysint/http/WinInetRequest.h"

#include <optional>

int downloadApplication(const ArchiveDownload& download, const platform::Md5Digest& digest, ArchiveCopy& copy,
                        const LauncherRequestSender& send) {
    if (download.protocol != "https")
        return launcher::kAccessPointRequestFailed;
    WinInetRequest request("GET", download.host, download.port, download.object,
                           download.agent.empty() ? "Tarnhollow ZAR Client" : download.agent);
    // A false from append tells the request that the piece was not taken, as with a body past the
    // size limit.
    request.setBodySink([&copy](const char* data, size_t size) { return copy.append(data, size); });
    request.setStatusListener(download.listener);
    if (!send(request, kLauncherNoCacheHeaders, "") || request.response().status != 200)
        return launcher::kAccessPointRequestFailed;
    // Sealing also catches an append that failed earlier, whatever the request answered.
    const std::optional<platform::Md5Digest> received = copy.seal();
    if (!received)
        return launcher::kAccessPointRequestFailed;
    if (*received != digest) {
        LOG_TRACE("checksum failed please check");
        return launcher::kAccessPointRequestFailed;
    }
    LOG_TRACE("writeSuccessful");
    // Only an archive that is kept counts: an old one must never be used in its place.
    if (!installArchive(copy, download.folder, download.name)) {
        LOG_INFO("Probex loader: could not keep the downloaded archive as %s/%s", download.folder.c_str(),
                 download.name.c_str());
        return launcher::kAccessPointRequestFailed;
    }
    return 0;
}
