#pragma once

#include "launcher/LauncherRequestSender.h"
#include "platform/http/HttpStatusListener.h"
#include "platform/tls/Crypto.h"

#include <cstdint>
#include <functional>
#include <string>

class ArchiveCopy;

// Where an archive is fetched from and kept.
struct ArchiveDownload {
    std::string host;
    uint16_t port = 443;
    std::string protocol; // only "https" is spoken
    std::string object;   // "/zo/<client name>"
    std::string agent;    // user agent; "Tarnhollow ZAR Client" when empty
    std::string folder;   // the private folder the archive is kept in
    std::string name;     // its file name there
    // Told the download's phases (a progress window); may be null.
    platform::HttpStatusListener* listener = nullptr;
};

// GETs the archive into copy, hashing it while it arrives, and keeps it only when its MD5 equals
// digest: then copy is sealed and installed as folder/name. 0, or 6040003 when the request failed,
// the status was not 200, the body was cut short, too long or different from the digest, or the
// verified archive could not be installed; nothing is installed then.
int downloadApplication(const ArchiveDownload& download, const platform::Md5Digest& digest, ArchiveCopy& copy,
                        const LauncherRequestSender& send);
