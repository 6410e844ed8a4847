/*
 * Makes this program the user's default for one URL scheme by writing a desktop entry and having
 * xdg-mime name it, and undoes both. Querying and registering start xdg-mime under a time and
 * output limit, while removal edits mimeapps.list directly and needs no tool. The entry has to be
 * on disk before xdg-mime is told its name; if the tool then fails, the code takes back the file
 * and then the association.
 */
#include "app/settings/desktop/ProtocolHandler.h"

#include "app/settings/desktop/DesktopEntry.h"
#include "app/settings/desktop/WholeFile.h"
#include "platform/proxy/ProxyProgramOutput.h"

#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kToolTimeLimitMs = 20000;
constexpr size_t kToolOutputLimit = 4096;
// mimeapps.list is a small text; a larger one is not ours to rewrite.
constexpr off_t kMimeAppsLimit = 1 << 20;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Appends to out and answers true only when the file was read to its end. After a read error out
// keeps the part already read, so use it only on true. A link at the path, anything but a regular
// file, and a size at or above the limit are refused before reading.
bool readSmallFile(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size < kMimeAppsLimit;
    char buffer[4096];
    // got starts at 1 only to enter the loop; read answers 0 at the end of the file, which stops
    // it with ok still true.
    for (ssize_t got = 1; ok && got > 0;) {
        got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            out.append(buffer, static_cast<size_t>(got));
        ok = got >= 0;
    }
    ::close(fd);
    return ok;
}

// The line with our entry left out of the handler list; "" when nothing else remains.
std::string withoutOurEntry(const std::string& line) {
    // "x-scheme-handler/qrtp=ambrel-qrtp.desktop;b.desktop" becomes
    // "x-scheme-handler/qrtp=b.desktop;". Each kept name gets a semicolon, so a line that lacked
    // the last one differs from its input and counts as changed in the caller.
    const std::string key = std::string(ProtocolHandler::kMimeType) + "=";
    std::istringstream handlers(line.substr(key.size()));
    std::string kept;
    for (std::string name; std::getline(handlers, name, ';');)
        if (!name.empty() && trimmed(name) != ProtocolHandler::kEntryName)
            kept += name + ";";
    return kept.empty() ? "" : key + kept;
}

// Drops our entry from the handler lines of mimeapps.list. 0 or errno.
int removeAssociation() {
    const std::string path = xdgConfigHome() + "/mimeapps.list";
    std::string text;
    if (!readSmallFile(path, text))
        return errno == ENOENT ? 0 : errno;
    std::istringstream lines(text);
    std::string kept;
    bool changed = false;
    for (std::string line; std::getline(lines, line);) {
        // A prefix test that includes the "=", so longer type names do not match. Group headers
        // are not looked at: the key is treated alike in whichever group it stands.
        if (line.rfind(std::string(ProtocolHandler::kMimeType) + "=", 0) == 0) {
            const std::string rest = withoutOurEntry(line);
            changed = changed || rest != line;
            if (rest.empty())
                continue;
            line = rest;
        }
        kept += line + "\n";
    }
    // The file is rewritten only when a handler line changed; otherwise it is left untouched and
    // the answer is 0.
    return !changed || writeWholeFile(path, kept, 0644) ? 0 : errno;
}

} // namespace

std::string ProtocolHandler::entryPath() {
    const std::string data = xdgDataHome();
    return data.empty() ? "" : data + "/applications/" + kEntryName;
}

bool ProtocolHandler::isRegistered() {
    std::string output;
    // The tool ends its answer with a newline, hence the trimming before the comparison.
    return platform::runProgramForOutput({"xdg-mime", "query", "default", kMimeType}, kToolTimeLimitMs,
                                         kToolOutputLimit, output) &&
           trimmed(output) == kEntryName;
}

bool ProtocolHandler::registerHandler(const std::string& program) {
    const std::string path = entryPath();
    const std::string text =
        DesktopEntry::text(program, " %u", "NoDisplay=true\nMimeType=x-scheme-handler/qrtp;\n");
    if (path.empty() || text.empty() || !makeFolders(xdgDataHome() + "/applications") ||
        !writeWholeFile(path, text, 0644))
        return false;
    std::string output;
    if (platform::runProgramForOutput({"xdg-mime", "default", kEntryName, kMimeType}, kToolTimeLimitMs,
                                      kToolOutputLimit, output))
        return true;
    ::unlink(path.c_str());
    // The tool may have written the association before it failed, and its entry file is gone now.
    removeAssociation();
    return false;
}

int ProtocolHandler::unregisterHandler() {
    const std::string path = entryPath();
    // Any failure but a missing file stops here, so the association stays as long as the entry
    // does.
    if (!path.empty() && ::unlink(path.c_str()) != 0 && errno != ENOENT)
        return errno;
    return removeAssociation();
}
