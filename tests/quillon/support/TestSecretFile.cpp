/*
 * Writes the fixed test secret and a newline to the service's default secret file.
 */
#include "quillon/support/TestSecretFile.h"

#include "quillon/util/QuillonSettings.h"
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

bool writeTestSecretFile() {
    const std::string path = quillon_default_secret_file();
    const std::string text = std::string(kTestSecret) + "\n";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The mode given to open applies just to a new file; fchmod also sets it on one that already
    // existed.
    const bool written = fd >= 0 && fchmod(fd, 0600) == 0 &&
                         write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        close(fd);
    return written;
}
