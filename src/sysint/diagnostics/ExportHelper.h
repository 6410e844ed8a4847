#pragma once

#include <minizip/zip.h>

// The zip archive of the diagnostics export, written with minizip one file at a time. The caller
// keeps the open archive's handle: CreateArchive, any number of AddFileToArchive, CloseArchive.
// Archives are created 0600.
namespace ExportHelper {

// 1 with the handle set when the archive was created (an existing file is replaced); 0 with the
// handle null otherwise.
int CreateArchive(zipFile* handle, const char* path);

// Adds the file under the entry name, unchanged: deflated at level 9, dated with the file's
// modification time in UTC. 1 when the whole file went in; 0 when it could not be opened, dated,
// added, read or written. The entry stays open until the next one or the close.
int AddFileToArchive(zipFile handle, const char* entryName, const char* path);

// Finishes the archive (its central directory is written here); the handle becomes null in any
// case. 1 when the archive was finished and written out; 0 otherwise, the archive then being
// incomplete.
int CloseArchive(zipFile* handle);

} // namespace ExportHelper
