/*
 * Reads the resolver's file, picks the names out of it and edits its search list. An edit follows
 * one path: readLines splits the text into lines, wordsOf and isSearchLine find the ones
 * concerned, searchLine or a shortened "domain" line replaces them, and writeLines puts the whole
 * text back. Lines that are not edited return byte for byte. ResolvConf holds only the path, so a
 * call works from the file as it is at that moment. Failures are told through errno, which the
 * helpers save around their clean-up calls.
 */
#include "platform/netconfig/ResolvConf.h"

#include "platform/files/WriteAll.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// The text without its newlines. The flag remembers whether the last line had one, so a file
// holding "a\nb" does not gain a newline when written back.
struct Lines {
    std::vector<std::string> lines;
    bool endsWithNewline = true;
};

bool readLines(const std::string& path, Lines& out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    // A signal can interrupt a read before it brings anything (EINTR), and the loop then tries
    // again. It ends at 0, the end of the file, or at a real error.
    while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0)
            text.append(buffer, static_cast<size_t>(got));
    }
    // close() may change errno, and callers need the read's own error to tell a missing file from
    // other failures.
    const int error = errno;
    close(fd);
    if (got < 0) {
        errno = error;
        return false;
    }
    out.lines.clear();
    out.endsWithNewline = text.empty() || text.back() == '\n';
    size_t start = 0;
    // "a\n\nb" gives "a", "" and "b", so blank lines survive an edit. A final newline adds no
    // empty line, since start then equals the size.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        out.lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return true;
}

// Splits at spaces, tabs and carriage returns, so CRLF line ends leave no '\r' on a name. A line
// whose first word begins with '#' or ';' yields no words; such a sign later in the line stays
// part of its word.
std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    if (!words.empty() && (words[0][0] == '#' || words[0][0] == ';'))
        words.clear();
    return words;
}

// The C library takes a keyword only at the very start of its line: an indented one is no search
// line, and editing it would change nothing.
bool isSearchLine(const std::string& line, const std::vector<std::string>& words) {
    // The words have lost the blanks before them, so comparing the start of the line with the
    // first word is what detects an indent.
    return !words.empty() && line.compare(0, words[0].size(), words[0]) == 0 &&
           (words[0] == "search" || words[0] == "domain");
}

bool sameName(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool isAcceptableSuffix(const std::string& suffix) {
    if (suffix.empty())
        return false;
    for (const char c : suffix) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and would
        // be refused as control characters.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f || c == '#' || c == ';')
            return false;
    }
    return true;
}

// The names of a search or domain line without the suffix.
std::vector<std::string> namesWithout(const std::vector<std::string>& words, const std::string& suffix) {
    std::vector<std::string> names;
    // Word 0 is the keyword.
    for (size_t i = 1; i < words.size(); ++i) {
        if (!sameName(words[i], suffix))
            names.push_back(words[i]);
    }
    return names;
}

std::string searchLine(const std::vector<std::string>& names) {
    std::string line = "search";
    for (const std::string& name : names)
        line += " " + name;
    return line;
}

bool writeAllSynced(int fd, const std::string& text) {
    return writeAll(fd, text.data(), text.size()) && fsync(fd) == 0;
}

// A file mounted on its own (containers bind-mount resolv.conf) cannot be replaced by a rename:
// it is rewritten where it is, and a reader may then see it half written for a moment.
bool rewriteInPlace(const std::string& target, const std::string& text) {
    // There is no O_CREAT, so this only works on a file that exists. The target is already
    // resolved; O_NOFOLLOW makes the open fail if a link has taken its place since.
    const int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool written = writeAllSynced(fd, text);
    const int error = errno;
    const bool closed = close(fd) == 0;
    errno = error;
    return written && closed;
}

// Writes the lines to a new file in the folder of the real file and renames it over that file.
bool writeLines(const std::string& path, const Lines& content) {
    char resolved[PATH_MAX];
    // realpath() fails for a missing file; the path is then used as given, so that the file can be
    // made there.
    const std::string target = realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
    struct stat old {};
    const bool existed = stat(target.c_str(), &old) == 0;
    std::string text;
    for (size_t i = 0; i < content.lines.size(); ++i) {
        text += content.lines[i];
        if (i + 1 < content.lines.size() || content.endsWithNewline)
            text += '\n';
    }
    // The same folder means the same file system as a rule, which rename() needs to swap the files
    // in one step.
    std::string temporary = target + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    // The folder may refuse new files while the file itself can still be written.
    if (fd < 0)
        return existed && (errno == EROFS || errno == EACCES) && rewriteInPlace(target, text);
    // mkostemp() creates the file with mode 0600, which would keep other users' programs from
    // reading the resolver's settings.
    bool written = fchmod(fd, existed ? (old.st_mode & 07777) : 0644) == 0;
    // Changing the owner usually takes privileges, so it is tried only when the owner or group
    // differs from the process's own.
    if (written && existed && (old.st_uid != geteuid() || old.st_gid != getegid()))
        written = fchown(fd, old.st_uid, old.st_gid) == 0;
    // The data must be on disk before the rename, or a crash could leave the name leading to an
    // incomplete file.
    written = written && writeAllSynced(fd, text);
    int error = errno;
    written = close(fd) == 0 && written;
    if (written && rename(temporary.c_str(), target.c_str()) == 0)
        return true;
    error = errno != 0 ? errno : error;
    unlink(temporary.c_str());
    // rename() reports EBUSY for a mount point. The text is written in place only if the temporary
    // file had been written in full.
    if (written && (error == EBUSY || error == EXDEV))
        return rewriteInPlace(target, text);
    errno = error;
    return false;
}

} // namespace

ResolvConf::ResolvConf(std::string path) : path_(std::move(path)) {}

bool ResolvConf::readNameservers(std::vector<std::string>& out) const {
    Lines content;
    if (!readLines(path_, content))
        return false;
    // Cleared only after a successful read, so a failure leaves the caller's list as it was.
    out.clear();
    for (const std::string& line : content.lines) {
        const std::vector<std::string> words = wordsOf(line);
        if (words.size() >= 2 && words[0] == "nameserver")
            out.push_back(words[1]);
    }
    return true;
}

// An unreadable file gives an empty list here; readNameservers() tells the two cases apart.
std::vector<std::string> ResolvConf::nameservers() const {
    std::vector<std::string> servers;
    readNameservers(servers);
    return servers;
}

std::vector<std::string> ResolvConf::searchList() const {
    Lines content;
    std::vector<std::string> names;
    if (!readLines(path_, content))
        return names;
    for (const std::string& line : content.lines) {
        const std::vector<std::string> words = wordsOf(line);
        // assign() replaces what an earlier line gave: "search a b" followed by "domain c" leaves
        // only "c".
        if (isSearchLine(line, words))
            names.assign(words.begin() + 1, words.end());
    }
    return names;
}

bool ResolvConf::putSearchFirst(const std::string& suffix) {
    if (!isAcceptableSuffix(suffix)) {
        errno = EINVAL;
        return false;
    }
    Lines content;
    if (!readLines(path_, content)) {
        // Only a missing file counts as empty. After another error, going on would replace content
        // that was never read.
        if (errno != ENOENT)
            return false;
        content = Lines();
    }
    // The line count stands for "no search line found".
    size_t last = content.lines.size();
    for (size_t i = 0; i < content.lines.size(); ++i) {
        if (isSearchLine(content.lines[i], wordsOf(content.lines[i])))
            last = i;
    }
    // With "a.lan", the line "search b.lan A.lan" becomes "search a.lan b.lan": the old entry is
    // dropped whatever its case, and the others keep their order.
    std::vector<std::string> names = {suffix};
    if (last < content.lines.size()) {
        const std::vector<std::string> others = namesWithout(wordsOf(content.lines[last]), suffix);
        names.insert(names.end(), others.begin(), others.end());
        content.lines[last] = searchLine(names);
    } else {
        // writeLines separates the old last line from the new one by itself; this gives the new
        // line its own newline.
        content.endsWithNewline = true;
        content.lines.push_back(searchLine(names));
    }
    return writeLines(path_, content);
}

bool ResolvConf::removeSearch(const std::string& suffix) {
    if (!isAcceptableSuffix(suffix)) {
        errno = EINVAL;
        return false;
    }
    Lines content;
    if (!readLines(path_, content))
        return errno == ENOENT;
    bool changed = false;
    std::vector<std::string> kept;
    for (const std::string& line : content.lines) {
        const std::vector<std::string> words = wordsOf(line);
        if (!isSearchLine(line, words)) {
            kept.push_back(line);
            continue;
        }
        const std::vector<std::string> names = namesWithout(words, suffix);
        // The keyword makes words one longer than names when nothing was taken out. The line is
        // then kept as it was, with its spacing.
        if (names.size() + 1 == words.size()) {
            kept.push_back(line);
            continue;
        }
        changed = true;
        // A "domain" line keeps its keyword and only the first name left; one that held just the
        // suffix disappears.
        if (!names.empty())
            kept.push_back(words[0] == "domain" ? "domain " + names.front() : searchLine(names));
    }
    // Without a change nothing is written, so this succeeds even where the file is read-only.
    if (!changed)
        return true;
    content.lines = std::move(kept);
    return writeLines(path_, content);
}

} // namespace platform
