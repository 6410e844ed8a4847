#pragma once

#include "platform/drives/NetworkDriveName.h"

#include <string>
#include <string_view>

namespace platform {

// The text in double quotes as the SMB client's configuration reads it: '\' and '"' escaped.
std::string quotedClientText(std::string_view text);

// Writes the credentials for the share into a new file of mode 0600 that the SMB client reads:
// user is "user" or "DOMAIN\user". False with errno. The text built on the way is wiped.
bool writeCredentialsFile(const std::string& path, const NetworkShareName& share, const std::string& user,
                          const std::string& password);

// Overwrites the file's bytes, then removes it; nothing happens when there is none.
void wipeCredentialsFile(const std::string& path);

} // namespace platform
