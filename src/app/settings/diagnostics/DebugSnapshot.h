#pragma once

#include <minizip/zip.h>
#include <string>

// The debug snapshot of the diagnostics page, without its window: a zip archive of the crash
// dumps, a version report and the components' log files. The program may run as root while the
// folders searched belong to the user, so every collected file is opened without following a
// symbolic link and only a regular file is taken; the report is a private temporary file, removed
// on every path.
class DebugSnapshot {
public:
    // Writes the archive at path; the number of files in it, or -1 when it could not be created.
    // An archive with no file is deleted again.
    static int exportTo(const std::string& path);

    // The collectors, each adding to an open archive and answering the number of files added.
    // Dumps "Ambrel_*.dmp" of the current folder, then the Desktop and the temporary folder unless
    // they lie inside the current one; named "<name>-<n>.dmp", n counting over all of them.
    static int AddDumpFiles(zipFile archive);
    // "ProductInfo.txt": the system, this program's rights, the service, and one block per program
    // file found (there are no browser loaders here, so those blocks never appear).
    static int GetVersionInformation(zipFile archive);
    // The log files of the three components and the service, each with its ".bak", and
    // "AmbrelLoader.txt" of the temporary folder.
    static int AddLogFiles(zipFile archive);

    // Adds the file when it is a regular file reached without a symbolic link at its last step.
    static bool addCollectedFile(zipFile archive, const char* entryName, const std::string& path);
};
