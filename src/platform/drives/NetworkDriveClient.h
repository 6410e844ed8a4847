#pragma once

#include <cstdint>
#include <string>

namespace platform {

class NetworkDriveState;

// The user-level SMB client behind the drives: one smbnetfs instance per drive, mounting the
// network at the drive's mount folder, and fusermount to take it down. Results are Windows error
// codes (0 success).

// kNetErrorNotSupported when the client or FUSE cannot be used by the calling user.
uint32_t networkDriveClientAvailable();

// Starts the client for the drive and waits up to timeoutMs for its mount: the starting process
// ends once the mount is in place (the client goes on in the background).
uint32_t startNetworkDriveClient(const NetworkDriveState& drive, int timeoutMs);

// Opens the folder in the mount, which makes the client connect and log on: 0, or why it failed.
uint32_t probeNetworkShare(const std::string& folder);

// True when something is mounted at the folder, also a client that has gone away.
bool isNetworkMount(const std::string& folder);

// Unmounts the folder (nothing mounted: 0); the client ends with its mount. Busy with open files
// gives kNetErrorOpenFiles, unless force detaches it at once (it goes when the files are closed).
uint32_t stopNetworkDriveClient(const std::string& folder, bool force, int timeoutMs);

} // namespace platform
