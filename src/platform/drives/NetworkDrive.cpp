/*
 * Connects and disconnects a user's network drives, each with its own client and its own
 * NetworkDriveState under one private folder. useNetConnection checks the arguments and converts
 * the credentials, connectDrive picks the letter, and connect claims it, starts the client, probes
 * the share and only then links the drive. cancelNetConnection finds drives by letter or by remote
 * name and stops the client before it removes the state. No table of drives is kept in memory
 * here: each call works from the folder that networkDriveFolder() returns.
 */
#include "platform/drives/NetworkDrive.h"

#include "platform/drives/NetworkDriveClient.h"
#include "platform/drives/NetworkDriveName.h"
#include "platform/drives/NetworkDriveState.h"
#include "platform/files/Paths.h"
#include "platform/files/SecureWipe.h"
#include "platform/system/SystemError.h"
#include "platform/system/Text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace platform {
namespace {

// The client mounts within a moment; the time-out only ends a start that hangs.
constexpr int kClientStartMs = 15000;
constexpr int kClientStopMs = 10000;
// A drive letter is chosen from the end of the alphabet, as the system does for "net use *".
constexpr std::string_view kFreeLetterOrder = "ZYXWVUTSRQPONMLKJIHGFED";
constexpr uint32_t kAccessNameCharacters = 3; // "P:" and the NUL

// Text handed to the client's configuration: UTF-8 without control characters, which its lines
// cannot carry. A null text is "".
std::optional<std::string> clientText(const char16_t* text) {
    if (text == nullptr)
        return std::string();
    std::optional<std::string> converted = utf16ToAnsi(std::u16string_view(text));
    if (!converted)
        return std::nullopt;
    for (const unsigned char c : *converted) {
        if (c < 0x20 || c == 0x7f) {
            // The text may be a password, so a rejected one is wiped before it is dropped.
            secureWipe(*converted);
            return std::nullopt;
        }
    }
    return converted;
}

// The client's credentials for one connection, wiped when it ends.
struct Credentials {
    std::string user;
    std::string password;
    // Runs on every return of useNetConnection after the object is made, early failures included.
    ~Credentials() {
        secureWipe(user);
        secureWipe(password);
    }
};

// Takes one drive from claim to link. Each step runs only while code is 0, and a failure after the
// claim is undone by stopping the client and removing the state.
uint32_t connect(NetworkDriveState& drive, const NetworkShareName& share, const std::string& remoteName,
                 const Credentials& credentials) {
    // A failed claim returns before the cleanup below, because the letter may then belong to
    // another caller, whose client must not be stopped.
    if (!drive.claim())
        return errno == EEXIST ? kNetErrorAlreadyAssigned : windowsErrorFromErrno(errno);
    uint32_t code = 0;
    if (!drive.prepare(share, remoteName, credentials.user, credentials.password))
        code = windowsErrorFromErrno(errno);
    if (code == 0)
        code = startNetworkDriveClient(drive, kClientStartMs);
    // The share is probed through the mount before the link is made, so a share that does not
    // answer never gets its drive letter linked.
    if (code == 0)
        code = probeNetworkShare(drive.mountFolder() + "/" + share.pathInNetwork());
    if (code == 0 && !drive.link(share))
        code = errno == EEXIST ? kNetErrorAlreadyAssigned : windowsErrorFromErrno(errno);
    if (code != 0) {
        // The result of this stop is ignored, so code still names the error that ended the
        // attempt.
        stopNetworkDriveClient(drive.mountFolder(), true, kClientStopMs);
        drive.remove();
    }
    return code;
}

// Connects under the letter, or under the first free one when there is none.
uint32_t connectDrive(const std::string& folder, std::optional<char> letter, const NetworkShareName& share,
                      const std::string& remoteName, const Credentials& credentials, char* connected) {
    if (letter) {
        // inUse() only spares a useless attempt; the claim in connect() settles who gets the
        // letter.
        NetworkDriveState drive(folder, *letter);
        if (drive.inUse())
            return kNetErrorAlreadyAssigned;
        *connected = *letter;
        return connect(drive, share, remoteName, credentials);
    }
    for (const char candidate : kFreeLetterOrder) {
        NetworkDriveState drive(folder, candidate);
        if (drive.inUse())
            continue;
        const uint32_t code = connect(drive, share, remoteName, credentials);
        // Another caller took the letter in the meantime: the next one is tried.
        if (code != kNetErrorAlreadyAssigned) {
            *connected = candidate;
            // Any other error ends the search as well, since a refused logon or an unreachable
            // server does not depend on the letter.
            return code;
        }
    }
    // Reached when each of the 23 letters was in use or was lost to another caller during the
    // attempt.
    return kNetErrorNoMoreDevices;
}

// The state is removed only once the client has stopped. If files are open and force is not set,
// it stays, and the drive can be cancelled again later.
uint32_t cancelDrive(const NetworkDriveState& drive, bool force) {
    const uint32_t code = stopNetworkDriveClient(drive.mountFolder(), force, kClientStopMs);
    if (code == 0)
        drive.remove();
    return code;
}

// Bytes outside A to Z stay as they are, which keeps UTF-8 sequences whole; names that differ in
// the case of an accented letter therefore count as different.
std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The same share (and folder) whatever the case and a trailing backslash; "" for a malformed name.
std::string comparableRemoteName(std::u16string_view remoteName) {
    const std::optional<NetworkShareName> share = NetworkShareName::parse(remoteName);
    return share ? lowerCase(share->pathInNetwork()) : std::string();
}

} // namespace

// Arguments are checked before a client is started, so their errors leave no drive behind. Of
// flags only kConnectRedirect is read, and only when no local name is given.
uint32_t useNetConnection(void*, const NetResource& resource, const char16_t* password, const char16_t* user,
                          uint32_t flags, char16_t* accessName, uint32_t* accessNameSize, uint32_t* result) {
    if (resource.remoteName == nullptr || (accessName != nullptr && accessNameSize == nullptr))
        return kNetErrorInvalidParameter;
    const std::optional<NetworkShareName> share = NetworkShareName::parse(resource.remoteName);
    if (!share)
        return kNetErrorBadNetName;
    std::optional<char> letter;
    if (resource.localName != nullptr && resource.localName[0] != u'\0') {
        letter = driveLetterOf(resource.localName);
        if (!letter)
            return kNetErrorBadDevice;
    } else if ((flags & kConnectRedirect) == 0) {
        // A connection without a drive would leave nothing the user's programs could open.
        return kNetErrorNotSupported;
    }
    // Checked before connecting, since afterwards a drive would exist whose letter could not be
    // returned. A size of 2 comes back as 3 with kNetErrorMoreData.
    if (accessName != nullptr && *accessNameSize < kAccessNameCharacters) {
        *accessNameSize = kAccessNameCharacters;
        return kNetErrorMoreData;
    }
    Credentials credentials;
    std::optional<std::string> text = clientText(user);
    if (!text)
        return kNetErrorInvalidParameter;
    credentials.user = std::move(*text);
    text = clientText(password);
    if (!text)
        return kNetErrorInvalidParameter;
    credentials.password = std::move(*text);
    if (const uint32_t code = networkDriveClientAvailable())
        return code;
    const std::string folder = networkDriveFolder();
    if (folder.empty())
        return windowsErrorFromErrno(EACCES);
    char connected = 0;
    const uint32_t code =
        connectDrive(folder, letter, *share, *utf16ToAnsi(resource.remoteName), credentials, &connected);
    if (code != 0)
        return code;
    if (accessName != nullptr) {
        accessName[0] = static_cast<char16_t>(connected);
        accessName[1] = u':';
        accessName[2] = u'\0';
    }
    if (result != nullptr)
        *result = kConnectLocalDrive;
    return 0;
}

uint32_t cancelNetConnection(const char16_t* name, uint32_t, bool force) {
    if (name == nullptr || name[0] == u'\0')
        return kNetErrorNotConnected;
    const std::string folder = networkDriveFolder();
    if (folder.empty())
        return kNetErrorNotConnected;
    // Text that is a drive letter selects one drive; other text is taken as a remote name, which
    // several drives may share.
    if (const std::optional<char> letter = driveLetterOf(name)) {
        const NetworkDriveState drive(folder, *letter);
        return drive.connected() ? cancelDrive(drive, force) : kNetErrorNotConnected;
    }
    const std::string remoteName = comparableRemoteName(name);
    uint32_t code = kNetErrorNotConnected;
    for (const NetworkDriveState& drive : NetworkDriveState::all(folder)) {
        const std::optional<std::u16string> recorded = ansiToUtf16(drive.remoteName());
        // A malformed name compares as "", so without the empty test it would match a recorded
        // name that is malformed too.
        if (remoteName.empty() || !recorded || comparableRemoteName(*recorded) != remoteName)
            continue;
        const uint32_t cancelled = cancelDrive(drive, force);
        // The first failure is kept while the remaining drives are still cancelled: results of 0,
        // 2401 and 0 return 2401.
        if (code == kNetErrorNotConnected || code == 0)
            code = cancelled;
    }
    return code;
}

std::string networkDriveFolder() {
    std::string folder;
    const char* chosen = std::getenv("AMBREL_DRIVE_FOLDER");
    try {
        folder = chosen != nullptr && chosen[0] != '\0' ? std::string(chosen)
                                                        : Paths::privateTempFolder() + "/drives";
    } catch (const std::runtime_error&) {
        return "";
    }
    // Holds the credentials of the drives: only its user may enter it.
    struct stat info {};
    // An existing folder is accepted, so it is checked afterwards. lstat does not follow a
    // symbolic link, so a link in its place fails S_ISDIR, and a mode of 0750 is refused because
    // 0750 & 077 leaves 050.
    if ((mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) || lstat(folder.c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0)
        return "";
    return folder;
}

} // namespace platform
