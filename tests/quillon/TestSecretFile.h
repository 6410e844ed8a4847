#pragma once

// The secret the test clients answer with, in the file where the service and the client library
// look for it (the service would otherwise make a random one at its start).
#include "quillon/protocol/HelperSecretFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

constexpr const char* kTestSecret = "ABCDEFGHIJKLMNOPQRST";

inline bool writeTestSecretFile() {
    const std::string path = quillon_default_secret_file();
    const std::string text = std::string(kTestSecret) + "\n";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && fchmod(fd, 0600) == 0 &&
                         write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        close(fd);
    return written;
}
