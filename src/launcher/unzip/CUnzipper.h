#pragma once

#include "launcher/unzip/ExtractionLimits.h"
#include "launcher/unzip/UnzipEntryInfo.h"

#include <cstdint>
#include <string>

// Unpacks a zip archive into a folder, over minizip's unzip interface. Entries whose names could
// reach outside the folder, links and other special files, encrypted entries, and archives past
// the limits are refused; files are written through descriptors (ExtractionFolder), so nothing is
// ever written through a link. Folders take "/" as separator here.
class CUnzipper {
public:
    // Opens the archive when a path is given.
    explicit CUnzipper(const std::string& archive = "", ExtractionLimits limits = {});
    virtual ~CUnzipper();
    CUnzipper(const CUnzipper&) = delete;
    CUnzipper& operator=(const CUnzipper&) = delete;

    // Closes what is open, opens the archive and takes its path without the extension as the
    // default folder.
    bool open(const std::string& archive);
    // True when the archive (if any) closed without error.
    bool close();
    bool openAndExtract(const std::string& archive, const std::string& folder, bool ignorePaths);
    // Every entry in archive order, after checking all of them against the names, types and limits
    // first; a failed entry ends the extraction with false, the entries before it stay.
    bool extractAll(const std::string& folder, bool ignorePaths);
    // The current entry into folder ("" for the default one); ignorePaths drops the entry's folders.
    // A folder entry is done at once: its folder is made when a file below it is written.
    bool extractCurrent(const std::string& folder, bool ignorePaths);

    // 0 without an archive or on error.
    int entryCount();
    // With an extension, moves on to an entry whose name ends in "." and that extension (any case).
    bool firstEntry(const std::string& extension = "");
    bool nextEntry(const std::string& extension = "");
    bool currentEntry(UnzipEntryInfo& info);

    // Makes the folder and the missing folders above it; an existing path must be a folder.
    static bool makeFolderPath(const std::string& folder);
    // Makes the folder the file path lies in; a path without "/" fails.
    static bool makeParentFolders(const std::string& filePath);
    // Sets the file's last-write time from a DOS date and time (date in the high half) taken as
    // local time; the access time stays.
    static bool applyEntryTime(const std::string& filePath, uint32_t dosDateTime);

private:
    // The archive passes the limits and every entry could be written.
    bool checkAllEntries();
    bool hasExtension(const std::string& extension);

    void* archive = nullptr;
    std::string defaultFolder;
    ExtractionLimits limits;
    // Bytes written since the archive was opened or the last extractAll began.
    uint64_t written = 0;
};
