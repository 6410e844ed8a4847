#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Stands for NETRESOURCEW.
struct NetResource {
    uint32_t scope = 0;
    uint32_t type = 0;
    uint32_t displayType = 0;
    uint32_t usage = 0;
    const char16_t* localName = nullptr;  // "P:", or null: a free letter is chosen
    const char16_t* remoteName = nullptr; // "\\host\share"
    const char16_t* comment = nullptr;
    const char16_t* provider = nullptr;
};

// Connection flags and the result flag the callers use.
inline constexpr uint32_t kConnectRedirect = 0x80;
inline constexpr uint32_t kConnectLocalDrive = 0x100; // set in *result: a drive letter was connected

// The Windows error codes these functions give.
// No SMB client or no FUSE for this user; or a connection without a drive, which nothing could use.
inline constexpr uint32_t kNetErrorNotSupported = 50;
inline constexpr uint32_t kNetErrorBadNetPath = 53;       // the server cannot be reached
inline constexpr uint32_t kNetErrorUnexpected = 59;       // the client failed otherwise
inline constexpr uint32_t kNetErrorBadNetName = 67;       // no such share, or a malformed remote name
inline constexpr uint32_t kNetErrorAlreadyAssigned = 85;  // the drive letter is in use
inline constexpr uint32_t kNetErrorInvalidParameter = 87; // text that cannot be handed to the client
inline constexpr uint32_t kNetErrorMoreData = 234;        // accessName too small; *accessNameSize tells
inline constexpr uint32_t kNetErrorBadDevice = 1200;      // the local name is not a drive letter
inline constexpr uint32_t kNetErrorNoMoreDevices = 1248;  // no drive letter is free
inline constexpr uint32_t kNetErrorLogonFailure = 1326;   // user name or password refused
inline constexpr uint32_t kNetErrorTimeout = 1460;        // the client did not come up in time
inline constexpr uint32_t kNetErrorNotConnected = 2250;   // nothing connected under the name
inline constexpr uint32_t kNetErrorOpenFiles = 2401;      // files are open on the drive, no force

// Network drives of the calling user, in place of WNetUseConnectionW and WNetCancelConnection2W: a
// share of an SMB server is mounted with a user-level SMB client (smbnetfs over FUSE, one instance
// per drive), and a drive letter is an entry named after it ("P:") in the user's drive folder,
// a symbolic link to the share's files in that drive's private mount. Credentials reach the client
// through a file only the user can read, which is wiped when the drive is cancelled. Drives are not
// persistent. Results are Windows error codes (0 success).

// Connects resource.remoteName ("\\host\share", optionally followed by "\folder...") as
// resource.localName ("P:"); with no local name and kConnectRedirect in flags the highest free
// letter from Z: down to D: is chosen. user is "user" or "DOMAIN\user"; a null user and password
// connect with the client's default account (guest on most servers). accessName receives the drive
// that was connected (at most *accessNameSize characters with the NUL), result kConnectLocalDrive.
// Interactive flags have no effect: nothing prompts. Blocks until the share answered or the
// client's time-outs (seconds) passed.
uint32_t useNetConnection(void* owner, const NetResource& resource, const char16_t* password,
                          const char16_t* user, uint32_t flags, char16_t* accessName,
                          uint32_t* accessNameSize, uint32_t* result);
// Disconnects a drive ("P:") or every drive of a remote name. With files open on a drive it gives
// kNetErrorOpenFiles, unless force is set: then the drive is detached and goes when they are closed.
uint32_t cancelNetConnection(const char16_t* name, uint32_t flags, bool force);
// The folder that holds the calling user's drives, mode 0700: AMBREL_DRIVE_FOLDER when set, else
// "drives" in the user's private temporary folder; "" when it cannot be made safely.
std::string networkDriveFolder();

} // namespace platform
