#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

// The folder an archive is unpacked into, reached only through descriptors: every folder below it
// is opened with O_NOFOLLOW relative to its parent, so a link planted anywhere on the way (or
// made while unpacking) is never followed. The folder itself must not be a link either. Folders
// are made 0700; a file is written under a temporary name beside its place, given mode 0700 and
// its time, and renamed over whatever stood there only when complete.
class ExtractionFolder {
public:
    // Gives the next piece of a file's bytes: their count, 0 at the end, -1 on failure.
    using ReadPiece = std::function<long(char* buffer, size_t room)>;

    explicit ExtractionFolder(const std::string& path);
    ~ExtractionFolder();
    ExtractionFolder(const ExtractionFolder&) = delete;
    ExtractionFolder& operator=(const ExtractionFolder&) = delete;

    bool isOpen() const { return descriptor >= 0; }

    // Makes the folders at path (components below this folder) where missing.
    bool makeFolders(const std::vector<std::string>& path) const;
    // Writes the file at path (its folders made on the way); modified: its last-write time, or null
    // to keep the time of writing. False, with nothing left behind, when a piece fails or a write,
    // a folder or the rename does.
    bool writeFile(const std::vector<std::string>& path, const ReadPiece& read,
                   const timespec* modified) const;

private:
    // A descriptor of the folder made of the first count components, -1 on failure; the caller
    // closes it.
    int openFolder(const std::vector<std::string>& path, size_t count) const;

    int descriptor = -1;
};
