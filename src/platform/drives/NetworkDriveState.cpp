/*
 * Keeps a drive's state in the file system only: an object holds just the drive folder and the
 * letter, so two objects with the same values see the same drive. The steps build on each other:
 * claim makes the folder that prepare fills, the client mounts inside it, and link makes the share
 * reachable under the drive's name. Removal takes all of it away again.
 */
#include "platform/drives/NetworkDriveState.h"

#include "platform/drives/NetworkDriveCredentials.h"
#include "platform/files/NewPrivateFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

constexpr const char* kStateFolder = "/.state";

// Answers within the time the mapping caller waits for (a drive is mapped for a hand-off that
// gives up after 45 seconds): at most two tries of eight seconds for a server that does not answer.
constexpr const char* kClientSettings = "smb_query_browsers \"false\"\n"
                                        "use_libsecret \"false\"\n"
                                        "smb_timeout \"8000\"\n"
                                        "max_retry_count \"1\"\n"
                                        "reply_timeout \"20\"\n";

// Also keeps "." and ".." from readdir out of the list of drives.
bool isDriveLetter(const char* name) {
    return name[0] >= 'A' && name[0] <= 'Z' && name[1] == '\0';
}

} // namespace

NetworkDriveState::NetworkDriveState(std::string driveFolder, char letter)
    : base(std::move(driveFolder)), driveLetter(letter) {}

std::string NetworkDriveState::driveName() const {
    return std::string(1, driveLetter) + ":";
}

std::string NetworkDriveState::entryPath() const {
    return base + "/" + driveName();
}

std::string NetworkDriveState::folder() const {
    return base + kStateFolder + "/" + std::string(1, driveLetter);
}

std::string NetworkDriveState::path(const char* name) const {
    return folder() + "/" + name;
}

std::string NetworkDriveState::mountFolder() const {
    return path("network");
}

std::string NetworkDriveState::configPath() const {
    return path("smbnetfs.conf");
}

std::string NetworkDriveState::credentialsPath() const {
    return path("smbnetfs.auth");
}

std::string NetworkDriveState::logPath() const {
    return path("smbnetfs.log");
}

bool NetworkDriveState::inUse() const {
    struct stat info {};
    // Uses lstat so that an entry counts even when its link leads nowhere, as it does while
    // nothing is mounted.
    return lstat(entryPath().c_str(), &info) == 0 || lstat(folder().c_str(), &info) == 0;
}

bool NetworkDriveState::connected() const {
    struct stat info {};
    return lstat(folder().c_str(), &info) == 0;
}

bool NetworkDriveState::claim() {
    const std::string states = base + kStateFolder;
    // An existing parent folder is fine, as all drives share it. For the letter's own folder
    // below, EEXIST means failure: mkdir lets just one of several callers succeed.
    if (mkdir(states.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return mkdir(folder().c_str(), 0700) == 0;
}

bool NetworkDriveState::prepare(const NetworkShareName& share, const std::string& remoteName,
                                const std::string& user, const std::string& password) const {
    std::string settings = kClientSettings;
    // Without a user and a password no include line is written. A failure here or below leaves the
    // files made so far, and since each must be new, a second prepare fails until remove has run.
    if (!user.empty() || !password.empty()) {
        if (!writeCredentialsFile(credentialsPath(), share, user, password))
            return false;
        settings += "include " + quotedClientText(credentialsPath()) + "\n";
    }
    return writeNewPrivateFile(configPath(), settings) && writeNewPrivateFile(path("remote"), remoteName) &&
           mkdir(mountFolder().c_str(), 0700) == 0;
}

bool NetworkDriveState::link(const NetworkShareName& share) const {
    // The target is relative to the drive folder, hence the skipped leading slash: drive P: for
    // share data on srv points to ".state/P/network/srv/data". The link can be made whether or not
    // that path exists.
    const std::string target = std::string(kStateFolder + 1) + "/" + std::string(1, driveLetter) +
                               "/network/" + share.pathInNetwork();
    return symlink(target.c_str(), entryPath().c_str()) == 0;
}

std::string NetworkDriveState::remoteName() const {
    std::ifstream in(path("remote"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void NetworkDriveState::remove() const {
    struct stat info {};
    // Only our own link goes; a folder or file someone made under the drive's name stays.
    if (lstat(entryPath().c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        unlink(entryPath().c_str());
    wipeCredentialsFile(credentialsPath());
    for (const char* name : {"smbnetfs.conf", "remote", "smbnetfs.log"})
        unlink(path(name).c_str());
    // Order matters, as rmdir takes only empty folders: the files go first, then the mount folder,
    // then the state folder. While the share is still mounted both calls fail, so the letter stays
    // claimed and connected stays true; the client has to be stopped before.
    rmdir(mountFolder().c_str());
    rmdir(folder().c_str());
}

std::vector<NetworkDriveState> NetworkDriveState::all(const std::string& driveFolder) {
    std::vector<NetworkDriveState> drives;
    // No state folder simply means no drives. The list comes in the order of readdir, which is not
    // sorted.
    DIR* states = opendir((driveFolder + kStateFolder).c_str());
    if (states == nullptr)
        return drives;
    while (const dirent* entry = readdir(states)) {
        if (isDriveLetter(entry->d_name))
            drives.emplace_back(driveFolder, entry->d_name[0]);
    }
    closedir(states);
    return drives;
}

} // namespace platform
