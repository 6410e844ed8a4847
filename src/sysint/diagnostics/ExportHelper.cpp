/*
 * Packs files into a zip archive through minizip, streaming each one in small pieces so that
 * memory use does not grow with file size. CreateArchive opens the output with the functions from
 * fillPrivateZipOutput; AddFileToArchive then opens a source, takes its date and size, starts an
 * entry and copies the data; CloseArchive finishes the archive. A failed step is logged and
 * becomes 0 for the caller.
 */
#include "sysint/diagnostics/ExportHelper.h"

#include "base/log/Logger.h"
#include "sysint/diagnostics/PrivateZipOutput.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ExportHelper {
namespace {

constexpr int kCompressionLevel = 9;
constexpr size_t kPieceSize = 1024;
// An entry this large needs the 64-bit fields; below it the entry carries no extra field.
constexpr off_t kZip64Size = 0xFFFFFFFF;

// Asks the open descriptor, not the path, so the date and size belong to the very file that is
// read, even if the path is renamed or replaced meanwhile.
bool entryDate(int fd, zip_fileinfo& entry, off_t& size) {
    struct stat info {};
    tm utc{};
    if (fstat(fd, &info) != 0 || gmtime_r(&info.st_mtime, &utc) == nullptr)
        return false;
    entry.tmz_date.tm_sec = static_cast<uInt>(utc.tm_sec);
    entry.tmz_date.tm_min = static_cast<uInt>(utc.tm_min);
    entry.tmz_date.tm_hour = static_cast<uInt>(utc.tm_hour);
    entry.tmz_date.tm_mday = static_cast<uInt>(utc.tm_mday);
    entry.tmz_date.tm_mon = static_cast<uInt>(utc.tm_mon);
    // tm_year counts from 1900, so 124 is stored as 2024. The month goes over unchanged because
    // both sides count from 0.
    entry.tmz_date.tm_year = static_cast<uInt>(utc.tm_year + 1900);
    size = info.st_size;
    return true;
}

// 1 when every byte up to the end went in; a failed read is a failure, not the end.
int copyFile(zipFile handle, int fd) {
    char piece[kPieceSize];
    for (;;) {
        const ssize_t got = read(fd, piece, sizeof piece);
        // A signal interrupted the read before any data came, so it is simply tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            return 1;
        if (got < 0) {
            LOG_ERROR("ExportHelper: Could not read the file: %s", std::strerror(errno));
            return 0;
        }
        // Only the bytes just read are written: a file of 2500 bytes goes in as 1024, 1024 and
        // 452.
        if (zipWriteInFileInZip(handle, piece, static_cast<unsigned>(got)) != ZIP_OK) {
            LOG_ERROR("ExportHelper: Could not write data to zip-file");
            return 0;
        }
    }
}

} // namespace

int CreateArchive(zipFile* handle, const char* path) {
    zlib_filefunc64_def functions;
    fillPrivateZipOutput(&functions);
    *handle = path != nullptr ? zipOpen2_64(path, APPEND_STATUS_CREATE, nullptr, &functions) : nullptr;
    if (*handle == nullptr) {
        LOG_ERROR("ExportHelper: Could not create ZIP archive");
        return 0;
    }
    return 1;
}

int AddFileToArchive(zipFile handle, const char* entryName, const char* path) {
    // A live log file that another process writes is read all the same; a FIFO must not block.
    const int fd = path != nullptr ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0) {
        LOG_ERROR("ExportHelper: Could not open file for reading");
        return 0;
    }
    zip_fileinfo entry{};
    off_t size = 0;
    if (!entryDate(fd, entry, size)) {
        LOG_ERROR("ExportHelper: Could not get the current file time");
        close(fd);
        return 0;
    }
    // The choice of 64-bit fields must be made before any data is written, so it rests on the size
    // taken above: 4294967294 bytes passes 0, 4294967295 passes 1.
    if (zipOpenNewFileInZip64(handle, entryName, &entry, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              kCompressionLevel, size >= kZip64Size ? 1 : 0) != ZIP_OK) {
        LOG_ERROR("ExportHelper: Could not create new entry in ZIP file");
        close(fd);
        return 0;
    }
    const int result = copyFile(handle, fd);
    close(fd);
    return result;
}

int CloseArchive(zipFile* handle) {
    // Null after a failed CreateArchive or an earlier close; there is nothing to finish.
    if (*handle == nullptr)
        return 0;
    // zipClose frees its structure even when it reports an error, so the handle is cleared before
    // the result is looked at.
    const int closed = zipClose(*handle, nullptr);
    *handle = nullptr;
    if (closed != ZIP_OK) {
        LOG_WARNING("ExportHelper: Failed to close the zip archive handle");
        return 0;
    }
    return 1;
}

} // namespace ExportHelper
