/*
 * Appends log lines to one file and starts it afresh once it has grown past its limit. The
 * constructor and setPath both go through open, which settles the final path; writeLine relies on
 * that when it reopens the file after rotation. A null file is the closed state, in which lines
 * are dropped.
 */
#include "base/log/LogFile.h"

#include "base/system/EnvironmentUtilities.h"
#include "platform/files/AppendFile.h"

#include <algorithm>
#include <filesystem>

namespace {

uint32_t limitOf(unsigned sizeMegabytes) {
    // 0 and 21 both become 5, giving 5 << 20 = 5242880 bytes; 20 gives 20971520.
    const uint32_t megabytes = (sizeMegabytes == 0 || sizeMegabytes > 20) ? 5 : sizeMegabytes;
    return megabytes << 20;
}

} // namespace

LogFile::LogFile(const std::string& path, unsigned sizeMegabytes, bool keepBackup)
    : path(path), maxBytes(limitOf(sizeMegabytes)), keepBackup(keepBackup) {
    open();
}

LogFile::~LogFile() {
    close();
}

void LogFile::close() {
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
}

bool LogFile::open() {
    std::string expanded;
    if (expandEnvironmentStrings(expanded, path, 260))
        path = expanded;
    // Paths are written with the Windows separator all over the configuration.
    std::replace(path.begin(), path.end(), '\\', '/');
    // An already open file is kept, so a second call cannot leak its handle.
    if (!path.empty() && file == nullptr)
        file = platform::openAppendFile(path);
    return file != nullptr;
}

void LogFile::setPath(const std::string& newPath) {
    close();
    path = newPath;
    open();
}

void LogFile::write(const std::string& line, unsigned) {
    writeLine(line);
}

void LogFile::writeLine(const std::string& line) {
    if (file == nullptr)
        return;
    const long long length = std::ftell(file);
    // A failed ftell gives -1, which is not above the limit, so the line goes to the current file.
    if (length > static_cast<long long>(maxBytes)) {
        close();
        std::error_code ignored;
        const std::filesystem::path current(path);
        if (keepBackup)
            std::filesystem::rename(current, path + ".bak", ignored); // replaces an older backup
        else
            std::filesystem::remove(current, ignored);
        // The path is expanded already. When this fails, lines are lost until setPath.
        file = platform::openAppendFile(path);
        if (file == nullptr)
            return;
    }
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
}
