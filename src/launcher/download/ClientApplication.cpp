/*
 * Makes the check program ready to run for one launch. prepare copies a kept archive into memory
 * with its MD5, fetches the signed digest from the server, downloads the archive when the two
 * differ or no usable copy exists, and unpacks the copy whose MD5 matched. The digest is fetched
 * even when a kept archive exists, so a launch needs the server each time. State remembers the run
 * folder, which the next prepare or the destructor removes; a program path given earlier is no
 * longer usable then.
 */
#include "launcher/download/ClientApplication.h"

#include "app/api/DesktopDialogs.h"
#include "base/log/Logger.h"
#include "base/system/FileUtilities.h"
#include "launcher/LauncherStrings.h"
#include "launcher/checksum/DownloadApplicationChecksum.h"
#include "launcher/checksum/SignedChecksumFile.h"
#include "launcher/control/ClientName.h"
#include "launcher/download/ArchiveCopy.h"
#include "launcher/download/DownloadApplication.h"
#include "launcher/download/DownloadWindow.h"
#include "launcher/download/LocalArchive.h"
#include "launcher/download/SendRequestWithRetry.h"
#include "launcher/unzip/CUnzipper.h"
#include "platform/files/Paths.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <exception>

namespace {

constexpr const char* kObjectFolder = "/zo/";
constexpr const char* kProgram = "ProbexWindows/ProbexWindows.exe";
constexpr const char* kAgent = "End Point Loader";
// The message box flags of a plain OK box.
constexpr uint32_t kOkBox = 0;

// Turns the exception into an empty text, which prepare takes first as a missing archive and later
// as a failed download. The checksum step still runs in between, so its error is the one reported
// when both fail.
std::string privateFolder() {
    try {
        return platform::Paths::privateTempFolder();
    } catch (const std::exception& error) {
        LOG_ERROR("Probex loader: no private temporary folder: %s", error.what());
        return "";
    }
}

// A link at the final name is reported as a link and fails the test, even when it leads to a
// regular file.
bool isRegularFile(const std::string& path) {
    struct stat status {};
    return ::fstatat(AT_FDCWD, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

} // namespace

struct ClientApplication::State {
    using Prepared = ClientApplication::Prepared;

    DesktopDialogs* dialogs;
    const SignedChecksumFile& verifier;
    std::string runFolder; // of the last prepare

    void showBox(unsigned text) const {
        if (dialogs != nullptr)
            dialogs->messageBox(launcher::launcherString(text),
                                launcher::launcherString(launcher::kStringCaption), kOkBox);
    }
    void removeRunFolder() {
        // A folder that cannot be removed is logged and then forgotten, so it does not hold up the
        // next launch and is not tried again.
        if (!runFolder.empty() && !removeDirectoryTree(runFolder))
            LOG_INFO("Probex loader: could not remove %s", runFolder.c_str());
        runFolder.clear();
    }

    // Unpacks the verified copy into a fresh folder.
    Prepared unpack(const ArchiveCopy& copy, const std::string& folder, const std::string& clientName) {
        // A fresh folder for every launch: nothing of an earlier one (which the user can change) is used.
        std::string run = folder + "/ProbexRun-XXXXXX";
        // mkdtemp replaces the X characters inside run itself and creates the folder for its owner
        // only, so run holds the real name from here on.
        if (::mkdtemp(run.data()) == nullptr) {
            LOG_INFO("Probex loader: extract/unzip %s to %s failed", clientName.c_str(), folder.c_str());
            return {launcher::kStringExtractFailed, ""};
        }
        // Noted before the extraction starts, so that a partly unpacked folder is removed as well.
        runFolder = run;
        CUnzipper unzipper;
        const std::string program = run + "/" + kProgram;
        // An archive that unpacks without error but lacks the program at the expected place counts
        // as a failed extraction.
        if (!unzipper.openAndExtract(copy.path(), run, false) || !isRegularFile(program)) {
            LOG_INFO("Probex loader: extract/unzip %s to %s failed", clientName.c_str(), run.c_str());
            removeRunFolder();
            return {launcher::kStringExtractFailed, ""};
        }
        return {0, program};
    }
};

ClientApplication::ClientApplication(DesktopDialogs* dialogs, const SignedChecksumFile* verifier) {
    // Made once and shared by all objects that bring no verifier. State keeps only a reference, so
    // a verifier passed in must outlive this object.
    static const SignedChecksumFile builtIn;
    state.reset(new State{dialogs, verifier != nullptr ? *verifier : builtIn, {}});
}

ClientApplication::~ClientApplication() {
    state->removeRunFolder();
}

ClientApplication::Prepared ClientApplication::prepare(const std::string& clientName, const Server& server) {
    state->removeRunFolder();
    // Such a name has no checksum file; it must not name a path either.
    if (!isValidClientName(clientName))
        return {launcher::kStringChecksumFetchFailed, ""};
    const std::string folder = privateFolder();
    const LauncherRequestSender send = launcherRequestSender(state->dialogs);
    // The kept archive: its bytes are copied once, and only that copy is ever hashed and unpacked.
    auto copy = std::make_unique<ArchiveCopy>();
    // Filled only when the result is Read, which is why the comparisons below test found first.
    platform::Md5Digest local{};
    const LocalArchive found =
        folder.empty() ? LocalArchive::Missing : readLocalArchive(folder, clientName, *copy, local);
    if (found == LocalArchive::Missing)
        LOG_INFO("Probex loader: ProbexWindows.exe does not exist. Download will begin shortly.");
    else if (found == LocalArchive::Failed)
        LOG_INFO(
            "Probex loader: An internal error occurred when calculating checksum of ZAR scan software.Please "
            "clear browser cache and retry.If problem persists contact Tarnhollow support");
    uint8_t signedDigest[16] = {};
    int digestLength = 0;
    // Without the signed digest no archive can be accepted, so the launch ends here even when a
    // kept one was read. The bytes arrive in a plain array and are copied below into the digest
    // type, so that they can be compared with local.
    if (downloadApplicationChecksum(server.host, server.port, clientName, server.protocol, signedDigest,
                                    &digestLength, state->verifier, send) != 0) {
        LOG_INFO(
            "Probex loader: An internal error ocurred when trying to fetch sfv file from the server.Please "
            "clear browser cache and retry.If problem persists contact Tarnhollow support.");
        return {launcher::kStringChecksumFetchFailed, ""};
    }
    platform::Md5Digest digest{};
    std::copy(signedDigest, signedDigest + digest.size(), digest.begin());
    // The box waits until the checksum step has succeeded, so a launch that fails there reports
    // just that error.
    if (found == LocalArchive::Failed)
        state->showBox(launcher::kStringLocalChecksumFailed);
    if (found == LocalArchive::Read && local != digest)
        LOG_INFO("Probex loader: checksum of ZAR scan software different from server. Download will begin "
                 "shortly.");
    const std::string object = kObjectFolder + clientName;
    if (found != LocalArchive::Read || local != digest) {
        // The first copy may be sealed or hold part of a file, and a sealed or failed copy takes
        // no more bytes, so the download starts with an empty one.
        copy = std::make_unique<ArchiveCopy>();
        // The window closes when the download has ended, in success or failure.
        DownloadWindow window(state->dialogs);
        ArchiveDownload download{server.host, server.port, server.protocol, object,
                                 kAgent,      folder,      clientName,      {}};
        download.listener = window.listener();
        // An empty folder ends as a failed download, since the archive would have no place to be
        // kept.
        if (folder.empty() || downloadApplication(download, digest, *copy, send) != 0) {
            LOG_INFO("Probex loader: Download %s://%s:%d%s from  failed", server.protocol.c_str(),
                     server.host.c_str(), server.port, object.c_str());
            return {launcher::kStringDownloadFailed, ""};
        }
    }
    LOG_INFO("Probex loader: Download %s://%s:%d%sProbexWindows.exe from  successful",
             server.protocol.c_str(), server.host.c_str(), server.port, kObjectFolder);
    // At this point copy is sealed and its MD5 equals digest, whether it came from the kept
    // archive or from the download.
    return state->unpack(*copy, folder, clientName);
}
