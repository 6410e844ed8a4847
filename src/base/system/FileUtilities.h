#pragma once

// Paths, files and folder trees. Paths use '/' as separator. No result is ever cut short: a path
// helper fails (gives "") only when a path would not fit the system's limit (kMaxPathLength).
// Failures are return values; nothing throws.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

// The longest path the system accepts, without its NUL.
constexpr std::size_t kMaxPathLength = PATH_MAX - 1;

// False for an empty path. A path holding '%' first has a leading variable expanded
// (expandLeadingEnvironmentVariable). True when a file or folder of that path exists (symbolic
// links are followed).
bool fileExists(const std::string& path);
bool fileExists(const char* path);

// Makes sure the file exists, creating it empty when it is missing. False for an empty path or
// when a '%' remains after expanding a leading variable. A bare file name (no '/') gives true and
// creates nothing. The immediate parent folder is created when missing (one level only: false
// when its own parent is missing too). True when the file could be opened for writing (its
// contents stay as they are) or created.
bool ensureFileExists(const std::string& path);

// The last component: the part after the last '/' that is not the final character ("a/b" gives
// "b", "a/b/" gives "b/", "a" gives "a").
std::string fileNameOfPath(const std::string& path);
std::string fileNameOfPath(const char* path);

// The path without its last component: "a/b" and "a/b/" give "a" and "a/b", "/a" gives "/",
// "a" gives "".
std::string directoryOfPath(const std::string& path);
std::string directoryOfPath(const char* path);

// folder + '/' (unless folder is empty or already ends with one) + name; "" when the result would
// be longer than kMaxPathLength.
std::string joinPath(const std::string& folder, const std::string& name);
std::string joinPath(const char* folder, const char* name);

// Opens a regular file (symbolic links followed) for binary reading; false for anything else,
// so that a folder or a pipe is never read.
bool openFileForReading(std::ifstream& stream, const std::string& path);

// The size in bytes; 0 when the file cannot be opened for reading.
std::uint64_t getFileSize(const std::string& path);

// Results of compareFiles besides 0 (equal), 1 (sizes differ) and the position, counted from 0,
// of the first differing byte when that is not the first byte (INT_MAX for positions beyond it).
// Both are negative so that they never read as a position, and differ from the results of
// compareDirectoryTrees (-1 to -3).
constexpr int kFilesDifferInFirstByte = -4;
constexpr int kFileUnreadable = -5; // either file cannot be opened or read

// 0 when both files have the same size and the same bytes; otherwise non-zero as listed above.
int compareFiles(const std::string& first, const std::string& second);

// Appends folder/name for every file below the folder, depth first, each folder's entries in name
// order; a subfolder's files come where the subfolder stands. Symbolic links are listed, never
// followed; folders that cannot be listed are skipped. Returns the length of the list.
std::size_t listFilesRecursive(const std::string& folder, std::vector<std::string>& files);

// Deletes everything below the folder, depth first, and keeps the folder. Symbolic links are
// deleted, never followed, and a folder given as a symbolic link is left alone. True when
// everything was deleted.
bool deleteDirectoryContents(const std::string& folder);

// deleteDirectoryContents, then removes the folder itself (a symbolic link: the link only).
// True when the folder is gone.
bool removeDirectoryTree(const std::string& folder);
bool removeDirectoryTree(const char* folder);

// 0 when both trees hold files of the same names with equal contents. -1 when either folder does
// not exist; -2 when the first tree has fewer files, -3 when it has more. Otherwise each file of
// the first tree is compared (compareFiles) with the first file of the second tree that has the
// same name (fileNameOfPath), or the last file of the second tree when none has; the first
// non-zero comparison is the result.
int compareDirectoryTrees(std::string first, std::string second);
