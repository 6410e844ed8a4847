#pragma once

#include "platform/drives/NetworkDriveName.h"

#include <string>
#include <vector>

namespace platform {

// What one drive leaves in the drive folder: the entry "P:", a symbolic link into the drive's mount,
// and its private folder ".state/P" (0700) with the SMB client's configuration, its credentials
// (0600), the remote name and the mount folder. The state folder is made first and exclusively, so
// it is what claims the letter.
class NetworkDriveState {
public:
    NetworkDriveState(std::string driveFolder, char letter);

    char letter() const { return driveLetter; }
    std::string driveName() const;       // "P:"
    std::string entryPath() const;       // <drive folder>/P:
    std::string folder() const;          // <drive folder>/.state/P
    std::string mountFolder() const;     // where the client mounts the network
    std::string configPath() const;      // the client's configuration
    std::string credentialsPath() const; // the client's credentials
    std::string logPath() const;         // the client's own output

    // True when the entry or the state folder is there.
    bool inUse() const;
    // True when the state folder is there: the drive is ours.
    bool connected() const;
    // Makes the state folder; false (errno EEXIST) when the letter is taken.
    bool claim();
    // Writes the configuration, the credentials (only when a user or a password is given), the
    // remote name, and makes the mount folder; false with errno.
    bool prepare(const NetworkShareName& share, const std::string& remoteName, const std::string& user,
                 const std::string& password) const;
    // Makes the entry, a link to the share's files in the mount; false with errno (EEXIST: taken).
    bool link(const NetworkShareName& share) const;
    // The remote name recorded by prepare, "" when there is none.
    std::string remoteName() const;
    // Wipes the credentials and removes the entry and the state. The mount folder is only ever
    // removed empty, so files of a share still mounted there are never touched.
    void remove() const;

    // Every drive that has a state folder in the drive folder.
    static std::vector<NetworkDriveState> all(const std::string& driveFolder);

private:
    std::string path(const char* name) const;

    std::string base;
    char driveLetter;
};

} // namespace platform
