// The folder-tree functions of FileUtilities.h.
#include "base/system/FileUtilities.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The names in the folder, sorted; none when it cannot be listed.
std::vector<std::string> entryNames(const std::string& folder) {
    // The error_code overloads keep a folder that cannot be opened from throwing: the iterator
    // then equals end and the list stays empty. An error part way ends the loop, and the names
    // read so far are still returned.
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        names.push_back(entry->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// symlink_status looks at the link itself, so a link to a folder gives false here. The recursions
// below rely on this to stay inside the tree and to end even when a link points back to a parent.
bool isRealFolder(const std::string& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

} // namespace

// The recursion appends to the same list, so the count returned includes whatever the caller had
// already put in it.
std::size_t listFilesRecursive(const std::string& folder, std::vector<std::string>& files) {
    for (const auto& name : entryNames(folder)) {
        const std::string path = joinPath(folder, name);
        if (path.empty())
            continue; // too long for the system to open
        if (isRealFolder(path))
            listFilesRecursive(path, files);
        else
            files.push_back(path);
    }
    return files.size();
}

bool deleteDirectoryContents(const std::string& folder) {
    if (!isRealFolder(folder))
        return false;
    // One failure makes this false for good, yet the loop goes on to delete the rest. That is why
    // removeDirectoryTree stands left of the &&: the other way round, an earlier failure would
    // skip the call.
    bool complete = true;
    // The names are collected before anything is deleted, so no open iterator walks a folder that
    // is changing.
    for (const auto& name : entryNames(folder)) {
        const std::string path = joinPath(folder, name);
        std::error_code error;
        if (path.empty())
            complete = false;
        else if (isRealFolder(path))
            complete = removeDirectoryTree(path) && complete;
        else if (!fs::remove(path, error))
            complete = false;
    }
    return complete;
}

bool removeDirectoryTree(const std::string& folder) {
    std::error_code error;
    const fs::file_type type = fs::symlink_status(folder, error).type();
    // Besides a real folder, a link that leads to a folder is accepted; is_directory follows the
    // link, symlink_status did not.
    if (type != fs::file_type::directory &&
        !(type == fs::file_type::symlink && fs::is_directory(folder, error)))
        return false; // a file is no folder to remove
    // The result can be ignored: a folder that still holds something makes the remove below fail.
    // For a link this call returns at once and the remove takes the link alone.
    deleteDirectoryContents(folder);
    return fs::remove(folder, error);
}

bool removeDirectoryTree(const char* folder) {
    return folder != nullptr && removeDirectoryTree(std::string(folder));
}

int compareDirectoryTrees(std::string first, std::string second) {
    if (!fileExists(first) || !fileExists(second))
        return -1;
    std::vector<std::string> firstFiles;
    std::vector<std::string> secondFiles;
    listFilesRecursive(first, firstFiles);
    listFilesRecursive(second, secondFiles);
    if (firstFiles.size() < secondFiles.size())
        return -2;
    if (firstFiles.size() > secondFiles.size())
        return -3;
    // The counts are equal here, so when this loop runs at all secondFiles is not empty and back()
    // is valid. With x and y against x and z, y finds no namesake and is compared with z.
    for (const auto& file : firstFiles) {
        const std::string name = fileNameOfPath(file);
        const auto match =
            std::find_if(secondFiles.begin(), secondFiles.end(),
                         [&](const std::string& other) { return fileNameOfPath(other) == name; });
        const int result = compareFiles(file, match != secondFiles.end() ? *match : secondFiles.back());
        if (result != 0)
            return result;
    }
    return 0;
}
