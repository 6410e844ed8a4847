/*
 * Walks a zip archive with minizip's cursor and hands the bytes of its entries to an
 * ExtractionFolder. The entry methods share that cursor: firstEntry and nextEntry move it, while
 * currentEntry and extractCurrent work on the entry it stands on. extractAll goes over the archive
 * twice, first to check what the entries state about themselves, then to write them. The count of
 * bytes written carries over from entry to entry, so the total limit also binds a caller who
 * extracts them one by one.
 */
#include "launcher/unzip/CUnzipper.h"

#include "launcher/unzip/ArchiveEntryName.h"
#include "launcher/unzip/DosDateTime.h"
#include "launcher/unzip/ExtractionFolder.h"

#include <unzip.h>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

namespace {

constexpr size_t kCommentRoom = 255;

unzFile handle(void* archive) {
    return static_cast<unzFile>(archive);
}

// A regular file or a folder, as an archive made on any system other than Unix always says.
bool isPlainType(const UnzipEntryInfo& info) {
    const uint32_t type = info.unixType();
    return type == 0 || type == S_IFREG || type == S_IFDIR;
}

// The entry may be written at all: a safe name, no link or device, no encryption.
std::optional<std::vector<std::string>> writablePath(const UnzipEntryInfo& info) {
    if (!isPlainType(info) || info.encrypted())
        return std::nullopt;
    return splitArchiveEntryName(info.name);
}

} // namespace

CUnzipper::CUnzipper(const std::string& archive, ExtractionLimits limits) : limits(limits) {
    if (!archive.empty())
        open(archive);
}

CUnzipper::~CUnzipper() {
    close();
}

bool CUnzipper::open(const std::string& path) {
    close();
    archive = unzOpen64(path.c_str());
    if (archive == nullptr)
        return false;
    // The dot counts only after the last slash: "/tmp/pack.zip" gives "/tmp/pack", while
    // "/tmp/v1.2/pack" has no extension and is kept whole.
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    defaultFolder =
        dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
    written = 0;
    return true;
}

bool CUnzipper::close() {
    if (archive == nullptr)
        return true;
    unzCloseCurrentFile(handle(archive));
    const bool closed = unzClose(handle(archive)) == UNZ_OK;
    archive = nullptr;
    return closed;
}

bool CUnzipper::openAndExtract(const std::string& path, const std::string& folder, bool ignorePaths) {
    close();
    return open(path) && extractAll(folder, ignorePaths);
}

int CUnzipper::entryCount() {
    unz_global_info64 global{};
    // A count past INT32_MAX is reported as 0 instead of turning negative in the cast, and
    // checkAllEntries then refuses the archive.
    if (archive == nullptr || unzGetGlobalInfo64(handle(archive), &global) != UNZ_OK ||
        global.number_entry > static_cast<ZPOS64_T>(INT32_MAX))
        return 0;
    return static_cast<int>(global.number_entry);
}

bool CUnzipper::currentEntry(UnzipEntryInfo& info) {
    unz_file_info64 raw{};
    // This first call only learns the lengths of the name and the comment; the second one fills
    // buffers of that size.
    if (archive == nullptr ||
        unzGetCurrentFileInfo64(handle(archive), &raw, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    // Room for the whole name, so that a NUL inside it or its length shows.
    std::vector<char> name(raw.size_filename + 1, '\0');
    std::vector<char> comment(raw.size_file_comment + 1, '\0');
    if (unzGetCurrentFileInfo64(handle(archive), &raw, name.data(), name.size(), nullptr, 0, comment.data(),
                                comment.size()) != UNZ_OK)
        return false;
    info.name.assign(name.data(), raw.size_filename);
    // Done before the folder test further down, so that an entry named "docs\" is recognised as a
    // folder too.
    std::replace(info.name.begin(), info.name.end(), '\\', '/');
    info.comment.assign(comment.data(), std::min<size_t>(raw.size_file_comment, kCommentRoom));
    info.version = static_cast<uint32_t>(raw.version);
    info.versionNeeded = static_cast<uint32_t>(raw.version_needed);
    info.flags = static_cast<uint32_t>(raw.flag);
    info.method = static_cast<uint32_t>(raw.compression_method);
    info.dosDate = static_cast<uint32_t>(raw.dosDate);
    info.crc = static_cast<uint32_t>(raw.crc);
    info.compressedSize = raw.compressed_size;
    info.uncompressedSize = raw.uncompressed_size;
    info.externalAttributes = static_cast<uint32_t>(raw.external_fa);
    info.folder = !info.name.empty() && info.name.back() == '/';
    return true;
}

// Compares all that follows the last dot of the whole name, without regard to case: "docs/A.TXT"
// matches "txt", and a name without a dot matches nothing.
bool CUnzipper::hasExtension(const std::string& extension) {
    UnzipEntryInfo info;
    if (!currentEntry(info))
        return false;
    const size_t dot = info.name.rfind('.');
    return dot != std::string::npos && strcasecmp(info.name.c_str() + dot + 1, extension.c_str()) == 0;
}

bool CUnzipper::firstEntry(const std::string& extension) {
    if (archive == nullptr || unzGoToFirstFile(handle(archive)) != UNZ_OK)
        return false;
    if (extension.empty() || hasExtension(extension))
        return true;
    return nextEntry(extension);
}

bool CUnzipper::nextEntry(const std::string& extension) {
    if (archive == nullptr)
        return false;
    while (unzGoToNextFile(handle(archive)) == UNZ_OK) {
        if (extension.empty() || hasExtension(extension))
            return true;
    }
    return false;
}

// Adds up the sizes the entries state, without decompressing anything; extractCurrent later holds
// the real bytes against the same limit.
bool CUnzipper::checkAllEntries() {
    const int count = entryCount();
    if (count == 0 || static_cast<uint32_t>(count) > limits.maxEntries || !firstEntry())
        return false;
    uint64_t total = 0;
    int seen = 0;
    do {
        UnzipEntryInfo info;
        if (!currentEntry(info) || !writablePath(info))
            return false;
        total += info.uncompressedSize;
        // The second test ends a walk that yields more entries than the archive's own count
        // announced.
        if (total > limits.maxTotalBytes || ++seen > count)
            return false;
    } while (nextEntry());
    // Rewinds the cursor, because extractAll starts writing at whatever entry is current.
    return firstEntry();
}

bool CUnzipper::extractAll(const std::string& folder, bool ignorePaths) {
    // The target folder is made before the entries are checked, so it exists even when the archive
    // is then refused.
    if (archive == nullptr || folder.empty() || !makeFolderPath(folder) || !checkAllEntries())
        return false;
    written = 0;
    do {
        if (!extractCurrent(folder, ignorePaths))
            return false;
    } while (nextEntry());
    return true;
}

bool CUnzipper::extractCurrent(const std::string& folder, bool ignorePaths) {
    if (archive == nullptr)
        return false;
    const std::string& target = folder.empty() ? defaultFolder : folder;
    UnzipEntryInfo info;
    if (!makeFolderPath(target) || !currentEntry(info))
        return false;
    std::optional<std::vector<std::string>> path = writablePath(info);
    // The min keeps the subtraction from wrapping below zero. With a limit of 100 bytes and 70
    // written, an entry that states more than 30 is refused before a file is made.
    if (!path || info.uncompressedSize > limits.maxTotalBytes - std::min(written, limits.maxTotalBytes))
        return false;
    if (info.folder)
        return true;
    // Only the last component stays: a, b, c.txt becomes c.txt. Entries with the same file name in
    // different folders then replace one another, and the later one remains.
    if (ignorePaths)
        path->erase(path->begin(), path->end() - 1);
    // Opening fails when the target is itself a link, which makeFolderPath lets pass because stat
    // follows links.
    const ExtractionFolder destination(target);
    if (!destination.isOpen() || unzOpenCurrentFile(handle(archive)) != UNZ_OK)
        return false;
    uint64_t entryBytes = 0;
    bool ended = false;
    // The end counts only once the checksum matched; no read goes past the entry's stated size.
    const auto read = [&](char* buffer, size_t room) -> long {
        const int got = unzReadCurrentFile(handle(archive), buffer, static_cast<unsigned>(room));
        if (got == 0) {
            // Set before the close, so that the entry is not closed a second time below when its
            // checksum fails.
            ended = true;
            return unzCloseCurrentFile(handle(archive)) == UNZ_OK ? 0 : -1;
        }
        entryBytes += got > 0 ? static_cast<uint64_t>(got) : 0;
        // Tested before the piece is handed on, so bytes beyond the stated size or the total limit
        // are not written.
        if (got < 0 || entryBytes > info.uncompressedSize || written + entryBytes > limits.maxTotalBytes)
            return -1;
        return got;
    };
    const std::optional<timespec> modified = dosDateTimeToTime(info.dosDate);
    const bool done = destination.writeFile(*path, read, modified ? &*modified : nullptr);
    // The entry is still open when a read failed or writeFile gave up before reaching the end.
    if (!ended)
        unzCloseCurrentFile(handle(archive));
    // Bytes of a failed entry count as well, although its file is not kept.
    written += entryBytes;
    return done;
}

// Climbs until it meets an existing folder, then makes the missing ones on the way back. For
// "/a/b/c" with only "/a" present, mkdir runs for "/a/b" and then for "/a/b/c".
bool CUnzipper::makeFolderPath(const std::string& folder) {
    if (folder.empty())
        return false;
    struct stat status {};
    if (stat(folder.c_str(), &status) == 0)
        return S_ISDIR(status.st_mode);
    const size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeFolderPath(folder.substr(0, slash)))
        return false;
    // EEXIST is fine when a folder stands there now: another process may have made it since the
    // first stat, or the path ended in a slash, as "/a/b/" does, and the recursion has already
    // made "/a/b".
    return mkdir(folder.c_str(), 0700) == 0 ||
           (errno == EEXIST && stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode));
}

// A file directly under the root, such as "/x.txt", fails as well, since the part before its slash
// is empty.
bool CUnzipper::makeParentFolders(const std::string& filePath) {
    const size_t slash = filePath.find_last_of('/');
    return slash != std::string::npos && makeFolderPath(filePath.substr(0, slash));
}

bool CUnzipper::applyEntryTime(const std::string& filePath, uint32_t dosDateTime) {
    const std::optional<timespec> modified = dosDateTimeToTime(dosDateTime);
    if (!modified)
        return false;
    const timespec times[2] = {{0, UTIME_OMIT}, *modified};
    // With AT_SYMLINK_NOFOLLOW a link at the path gets the time itself, not the file it points to.
    return utimensat(AT_FDCWD, filePath.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}
