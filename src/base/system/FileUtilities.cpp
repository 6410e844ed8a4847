/*
 * Answers questions about paths and files, creates missing files and compares contents. fileExists
 * and ensureFileExists expand a leading variable first; the other functions take the path as it
 * stands. The functions that read contents open their files through openFileForReading, so they
 * accept regular files only. Overloads taking C strings turn null into "" and pass it on to the
 * std::string forms.
 */
#include "base/system/FileUtilities.h"

#include "base/system/EnvironmentUtilities.h"
#include "platform/files/AppendFile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string fromNullable(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

// The path with a leading variable expanded; false when the expansion cannot be provided.
bool expandedPath(const std::string& path, std::string& out) {
    out = path;
    // A path without '%' skips the expansion, which would also strip leading whitespace; such a
    // path keeps its spaces.
    if (out.find('%') == std::string::npos)
        return true;
    try {
        expandLeadingEnvironmentVariable(out);
    } catch (const std::runtime_error&) {
        return false; // %TEMP% is not safe to use
    }
    return true;
}

} // namespace

bool fileExists(const std::string& path) {
    std::string expanded;
    if (path.empty() || !expandedPath(path, expanded))
        return false;
    std::error_code error;
    // With the error_code overload, a path that cannot be examined counts as missing and does not
    // throw.
    return fs::exists(expanded, error);
}

bool fileExists(const char* path) {
    return fileExists(fromNullable(path));
}

bool ensureFileExists(const std::string& path) {
    std::string file;
    if (path.empty() || !expandedPath(path, file) || file.find('%') != std::string::npos)
        return false;
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos)
        return true;
    std::string folder = file.substr(0, slash);
    // Drops doubled slashes: "a//b" leaves "a/" and then "a". For "/b" the folder becomes empty,
    // which means the root, and there is nothing to create.
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    std::error_code error;
    // create_directory also gives false for a folder that is already there, so the existence test
    // has to come first.
    if (!folder.empty() && !fileExists(folder) && !fs::create_directory(folder, error))
        return false;
    // Appending opens an existing file unchanged and creates a missing one empty, in one step: a new
    // one private to us (a log may hold what only its user should read), never through a link or a
    // pipe someone put there, and never a file of another owner.
    std::FILE* stream = platform::openAppendFile(file);
    if (stream == nullptr)
        return false;
    std::fclose(stream);
    return true;
}

std::string fileNameOfPath(const std::string& path) {
    if (path.size() > kMaxPathLength)
        return std::string();
    // Returns "" and "/" unchanged; for an empty path the size() - 2 below would wrap round to a
    // huge number.
    if (path.size() < 2)
        return path;
    // The search starts at the last character but one, so a final '/' is passed over: in "a/b/" it
    // starts at index 2 and finds the slash at 1, giving "b/".
    const std::size_t slash = path.rfind('/', path.size() - 2);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string fileNameOfPath(const char* path) {
    return fileNameOfPath(fromNullable(path));
}

std::string directoryOfPath(const std::string& path) {
    if (path.size() > kMaxPathLength)
        return std::string();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    // A slash at index 0 would leave "", which stands for a path without a folder, so the root is
    // named explicitly.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string directoryOfPath(const char* path) {
    return directoryOfPath(fromNullable(path));
}

std::string joinPath(const std::string& folder, const std::string& name) {
    // An empty folder gets no separator; otherwise a relative name would turn into a path from the
    // root.
    const bool separator = !folder.empty() && folder.back() != '/';
    if (folder.size() + (separator ? 1 : 0) + name.size() > kMaxPathLength)
        return std::string();
    return separator ? folder + '/' + name : folder + name;
}

std::string joinPath(const char* folder, const char* name) {
    return joinPath(fromNullable(folder), fromNullable(name));
}

bool openFileForReading(std::ifstream& stream, const std::string& path) {
    std::error_code error;
    // Tested before opening, because opening a pipe for reading can block until someone writes to
    // it.
    if (!fs::is_regular_file(path, error))
        return false;
    stream.open(path, std::ios::in | std::ios::binary);
    return stream.is_open();
}

std::uint64_t getFileSize(const std::string& path) {
    std::ifstream stream;
    if (!openFileForReading(stream, path))
        return 0;
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    // tellg gives -1 on failure, which becomes 0 here, so a result of 0 does not tell an empty
    // file from an unreadable one.
    return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

int compareFiles(const std::string& first, const std::string& second) {
    std::ifstream one;
    std::ifstream two;
    if (!openFileForReading(one, first) || !openFileForReading(two, second))
        return kFileUnreadable;
    one.seekg(0, std::ios::end);
    two.seekg(0, std::ios::end);
    const std::streamoff size = one.tellg();
    if (size < 0 || two.tellg() < 0)
        return kFileUnreadable;
    if (size != two.tellg())
        return 1;
    // The sizes were taken at the end of the files; both must go back to the start before the
    // blocks are read.
    one.seekg(0);
    two.seekg(0);

    constexpr std::size_t kBlock = 64 * 1024;
    std::vector<char> blockOne(kBlock);
    std::vector<char> blockTwo(kBlock);
    std::uint64_t position = 0;
    for (;;) {
        one.read(blockOne.data(), kBlock);
        two.read(blockTwo.data(), kBlock);
        // A short last block sets eof and fail, which is normal here; only bad() is a read error.
        if (one.bad() || two.bad())
            return kFileUnreadable;
        const std::streamsize count = one.gcount();
        if (count != two.gcount())
            return 1; // one of them changed size meanwhile
        // Just the first count bytes are compared, since the rest of each block may still hold
        // data of the read before.
        const auto mismatch = std::mismatch(blockOne.begin(), blockOne.begin() + count, blockTwo.begin());
        if (mismatch.first != blockOne.begin() + count) {
            // Position holds the bytes of the equal blocks before this one: a first difference at
            // 70000 is 65536 plus index 4464 in the second block.
            position += static_cast<std::uint64_t>(mismatch.first - blockOne.begin());
            // Position 0 would read as "equal", so it has a code of its own.
            if (position == 0)
                return kFilesDifferInFirstByte;
            return static_cast<int>(std::min<std::uint64_t>(position, INT_MAX));
        }
        position += static_cast<std::uint64_t>(count);
        // A block that is not full is the end of both files. When the size is a multiple of the
        // block size, one more round reads 0 bytes and ends here.
        if (count < static_cast<std::streamsize>(kBlock))
            return 0;
    }
}
