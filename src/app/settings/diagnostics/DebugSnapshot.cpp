/*
 * Gathers crash dumps, a version report and log files into one zip archive. exportTo creates the
 * archive, lets three collectors add to it and sums the entries they report; a file that cannot be
 * added is logged and skipped rather than ending the export. Dumps and logs go through
 * addCollectedFile, which opens the file first and gives the archive that open descriptor. The
 * report is written to a temporary file of its own, added by path and deleted.
 */
#include "app/settings/diagnostics/DebugSnapshot.h"

#include "base/log/Logger.h"
#include "base/system/EnvironmentUtilities.h"
#include "base/system/FileDigest.h"
#include "base/system/RegistryUtilities.h"
#include "platform/files/DesktopFolder.h"
#include "platform/files/Paths.h"
#include "platform/files/WriteAll.h"
#include "platform/process/Process.h"
#include "platform/system/OsInfo.h"
#include "sysint/diagnostics/ExportHelper.h"
#include "sysint/update/UpdateCheck.h"
#include "sysint/update/UpdateHelper.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// One log to collect: the registry key whose LogFile value holds its path, and the name it gets in
// the archive, whatever it is called on disk.
struct LogFileSource {
    platform::HKEY root;
    const char* key;
    const char* name;
};

constexpr int kLineBytes = 512;
constexpr int kPathBytes = 260;

// Turns the exception into "", which the callers take as no folder to work in.
std::string tempFolder() {
    try {
        return platform::Paths::privateTempFolder();
    } catch (const std::runtime_error&) {
        return "";
    }
}

std::vector<std::string> dumpsIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing))
            if (::fnmatch("Ambrel_*.dmp", entry->d_name, 0) == 0)
                names.push_back(entry->d_name);
        ::closedir(listing);
    }
    // readdir gives no fixed order; sorting makes the numbering in the archive repeatable for the
    // same set of files.
    std::sort(names.begin(), names.end());
    return names;
}

// Answers how many dumps were added, which can be fewer than were found.
int addDumpFile(int& n, zipFile archive, const std::string& folder) {
    const std::vector<std::string> names = dumpsIn(folder);
    if (names.empty()) {
        LOG_TRACE("No dump file in %s", folder.c_str());
        return 0;
    }
    int added = 0;
    for (const std::string& name : names) {
        // With n at 3, "Ambrel_a.dmp" is stored as "Ambrel_a-3.dmp". n runs on across folders, so
        // dumps of the same name from two folders get different entries. It also advances when
        // adding fails, which leaves a gap but no duplicate. The pattern in dumpsIn ensures that
        // there is a dot to cut at.
        const std::string entry = name.substr(0, name.rfind('.')) + "-" + std::to_string(n++) + ".dmp";
        if (DebugSnapshot::addCollectedFile(archive, entry.c_str(), folder + "/" + name))
            ++added;
        else
            LOG_TRACE("Could not add the %s to archive", name.c_str());
    }
    return added;
}

// Adds folder unless it lies inside the current folder, compared over the current folder's length.
int addDumpsOutside(int& n, zipFile archive, const std::string& current, const std::string& folder,
                    const char* failure) {
    if (folder.empty()) {
        LOG_ERROR("%s", failure);
        return 0;
    }
    if (folder.compare(0, current.size(), current) == 0)
        return 0;
    return addDumpFile(n, archive, folder);
}

__attribute__((format(printf, 2, 3))) void writeFormatted(int fd, const char* format, ...) {
    char line[kLineBytes];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf answers the length the full text would have, not what fitted. For a text of 600
    // characters the buffer holds 511 and a NUL, so the write below is capped at 511.
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length > 0)
        platform::writeAll(fd, line, std::min<size_t>(static_cast<size_t>(length), sizeof line - 1));
}

// Writes one block of the report, or nothing when the component is not installed at that path.
void writeComponent(int fd, const char* name, const std::string& path) {
    if (path.empty() || ::access(path.c_str(), F_OK) != 0)
        return;
    char longForm[PATH_MAX];
    writeFormatted(fd, "Component: %s\r\n", name);
    // The path is shown with its links resolved, or as given when that fails.
    writeFormatted(fd, "   File:      %s\r\n",
                   ::realpath(path.c_str(), longForm) != nullptr ? longForm : path.c_str());
    char version[64] = {};
    // A file without a readable version keeps its block and only loses this line.
    if (UpdateHelper::GetFileVersionString(path.c_str(), version, sizeof version) != nullptr)
        writeFormatted(fd, "   Version:   %s\r\n", version);
    writeFormatted(fd, "   Checksum:  %s\r\n\r\n\r\n", computeFileMd5Hex(path.c_str(), false).c_str());
}

std::string serviceProgram() {
    char commandLine[kPathBytes] = {};
    if (UpdateHelper::GetServiceLocation(UpdateCheck::kServiceName, commandLine, sizeof commandLine) == 0)
        return "";
    // The service is registered with a whole command line; only its first part is the program to
    // describe.
    const std::vector<std::string> arguments = platform::splitCommandLine(commandLine);
    return arguments.empty() ? "" : arguments.front();
}

void writeReport(int fd) {
    // Whoever reads the report needs the system this really is, not the Windows that the program
    // describes to an Access Point.
    const std::string system = platform::realSystemText();
    // These three lines stand or fall together: without a system text, the rights and the service
    // state are left out as well.
    if (!system.empty()) {
        writeFormatted(fd, "OS Version: %s\r\n", system.c_str());
        // The argument completes the word: "" gives "with admin rights", "out" gives "without
        // admin rights".
        writeFormatted(fd, "Ambrel:  running with%s admin rights\r\n",
                       UpdateHelper::HasAdminRights() ? "" : "out");
        writeFormatted(fd, "Quillon: %srunning\r\n\r\n",
                       UpdateHelper::IsServiceRunning(UpdateCheck::kServiceName) ? "" : "not ");
    }
    const std::string temp = tempFolder();
    writeComponent(fd, "Ambrel", platform::executablePath(platform::currentProcessId()));
    writeComponent(fd, "Ambrel Quillon", serviceProgram());
    // Both programs are looked for in the temporary folder, so without one there is nothing to
    // check.
    if (!temp.empty()) {
        writeComponent(fd, "Probex Windows", temp + "/ProbexWindows/ProbexWindows.exe");
        writeComponent(fd, "Purgex Windows", temp + "/PurgexWindows.exe");
    }
}

// "LogFile" of the key, its leading variable expanded; "" when missing.
std::string logFileOf(const LogFileSource& source) {
    char stored[kPathBytes] = {};
    // A missing value and one that does not fit the buffer end alike: traced, and the log is
    // skipped by the caller.
    if (readRegistryString(source.root, source.key, "LogFile", stored, sizeof stored) != 0) {
        LOG_TRACE("Could not get registry value for %s\\%s", source.key, "LogFile");
        return "";
    }
    const std::string path = expandedSettingPath(stored);
    if (path.empty())
        LOG_TRACE("Could not expand environment variables");
    return path;
}

} // namespace

bool DebugSnapshot::addCollectedFile(zipFile archive, const char* entryName, const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the S_ISREG
    // test then refuses it. O_NOFOLLOW refuses a link as the last part of the path. The descriptor
    // has to stay open until the archive has read it, because the /proc/self/fd name is valid only
    // that long.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    // The archive reads the descriptor's own file, whatever appears at the path meanwhile.
    const bool added = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                       ExportHelper::AddFileToArchive(archive, entryName,
                                                      ("/proc/self/fd/" + std::to_string(fd)).c_str()) == 1;
    ::close(fd);
    return added;
}

int DebugSnapshot::AddDumpFiles(zipFile archive) {
    // One counter for all the folders, so entry names stay distinct within the archive.
    int n = 0;
    char current[kPathBytes] = {};
    std::string currentFolder;
    int added = 0;
    // getcwd also fails when the folder's path with its NUL is longer than the 260 bytes of the
    // buffer.
    if (::getcwd(current, sizeof current) == nullptr) {
        LOG_ERROR("Diagnostic: Failed to get current directory");
    } else {
        currentFolder = current;
        added += addDumpFile(n, archive, currentFolder);
    }
    added += addDumpsOutside(n, archive, currentFolder, platform::desktopFolder(),
                             "Diagnostic: Failed to get user Desktop directory");
    added +=
        addDumpsOutside(n, archive, currentFolder, tempFolder(), "Diagnostic: Failed to get temp directory");
    return added;
}

int DebugSnapshot::GetVersionInformation(zipFile archive) {
    const std::string temp = tempFolder();
    if (temp.empty()) {
        LOG_TRACE("Could not get TEMP path");
        return 0;
    }
    // mkstemp replaces the six X in place, so it needs the string's own writable buffer, and path
    // holds the real name afterwards.
    std::string path = temp + "/AMCXXXXXX";
    const int fd = ::mkstemp(path.data()); // 0600, O_EXCL: nothing planted there is used
    if (fd < 0) {
        LOG_TRACE("Could not create unique file");
        return 0;
    }
    // The report is written and closed before the archive reads it by name.
    writeReport(fd);
    ::close(fd);
    int result = 1;
    // A failure here still reaches the unlink below, so the temporary file goes either way.
    if (ExportHelper::AddFileToArchive(archive, "ProductInfo.txt", path.c_str()) != 1) {
        LOG_TRACE("Could not add file to archive");
        result = 0;
    }
    ::unlink(path.c_str());
    return result;
}

int DebugSnapshot::AddLogFiles(zipFile archive) {
    // Three logs are set per user, the last one for the whole machine, hence the different root.
    const LogFileSource sources[] = {
        {platform::HKEY_CURRENT_USER, "Software\\Tarnhollow\\Ambrel", "Ambrel.log"},
        {platform::HKEY_CURRENT_USER, "Software\\Tarnhollow\\ProbexClient", "Probex.log"},
        {platform::HKEY_CURRENT_USER, "Software\\Tarnhollow\\PurgexClient", "Purgex.log"},
        {platform::HKEY_LOCAL_MACHINE, "Software\\Tarnhollow\\Quillon", "Quillon.log"},
    };
    int added = 0;
    for (const LogFileSource& source : sources) {
        const std::string path = logFileOf(source);
        if (path.empty())
            continue;
        // When the log itself cannot be added, its backup is not tried either.
        if (!addCollectedFile(archive, source.name, path)) {
            LOG_TRACE("Could not add the %s to archive", source.name);
            continue;
        }
        ++added;
        // The backup is stored under the archive name plus ".bak", such as "Probex.log.bak", even
        // if the log has another name on disk.
        const std::string backup = std::string(source.name) + ".bak";
        // Having no backup is normal and is not traced, unlike one that exists but cannot be
        // added.
        if (::access((path + ".bak").c_str(), F_OK) != 0)
            continue;
        if (addCollectedFile(archive, backup.c_str(), path + ".bak"))
            ++added;
        else
            LOG_TRACE("Could not add the backup file for %s", backup.c_str());
    }
    // This path is fixed and does not come from a registry value; it goes through the same
    // expansion as the stored ones.
    const std::string loader = expandedSettingPath("%TEMP%\\AmbrelLoader.txt");
    if (loader.empty())
        LOG_TRACE("Could not expand environment variables");
    else if (addCollectedFile(archive, "AmbrelLoader.txt", loader))
        ++added;
    else
        LOG_TRACE("Could not add the AmbrelLoader.txt to archive");
    return added;
}

// Answers -1 when the archive cannot be created, else the number of entries added, 0 included.
int DebugSnapshot::exportTo(const std::string& path) {
    zipFile archive = nullptr;
    if (ExportHelper::CreateArchive(&archive, path.c_str()) != 1)
        return -1;
    // C++ leaves open in which order these three calls run. They share only the archive, so the
    // total is the same, but a step that depends on another's result must not be put in this sum.
    const int total = AddDumpFiles(archive) + GetVersionInformation(archive) + AddLogFiles(archive);
    ExportHelper::CloseArchive(&archive);
    // An archive without entries is of no use and is deleted, after it has been closed. The report
    // counts as an entry, so this takes a failure there as well as no dumps and no logs.
    if (total == 0)
        ::unlink(path.c_str());
    return total;
}
