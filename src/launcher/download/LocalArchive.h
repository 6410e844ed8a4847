#pragma once

#include "platform/tls/Crypto.h"

#include <string>

class ArchiveCopy;

// What readLocalArchive found, numbered as the launcher's checksum step numbers them.
enum class LocalArchive {
    Read = 0,    // copied, sealed and hashed
    Missing = 1, // nothing usable there: no file, a link, not a regular file, not the user's own
    Failed = 2,  // the file could not be read
};

// Copies the archive folder/name into copy and seals it, giving its MD5 in digest. A link at the
// name is never followed.
LocalArchive readLocalArchive(const std::string& folder, const std::string& name, ArchiveCopy& copy,
                              platform::Md5Digest& digest);
