/*
 * Works out ahead of time what the crash handler needs and copies it into the fixed buffers of
 * CrashHandler's process-wide settings. The constructor fills the folder and the message texts
 * before it installs the handler, so a crash right afterwards finds them ready. The static setters
 * write to the same settings, so they need no object.
 */
#include "sysint/crashdump/MiniDumper.h"

#include "base/ezo/ResourceStrings.h"
#include "base/log/Logger.h"
#include "platform/crashdump/CrashHandler.h"
#include "platform/crashdump/DumpFileName.h"
#include "platform/crashdump/SignalSafeText.h"
#include "platform/files/DesktopFolder.h"
#include "platform/files/Paths.h"
#include "platform/process/Identity.h"
#include "platform/process/Process.h"
#include "sysint/crashdump/CrashDumpErrors.h"

#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using platform::crashdump::CrashHandler;
using platform::crashdump::SignalSafeText;

namespace {

// Takes the array by reference so that N is the buffer's real size; a plain pointer would not
// compile.
template <size_t N> void store(char (&buffer)[N], const std::string& text) {
    SignalSafeText(buffer, N).append(text.c_str());
}

// stat follows symbolic links, so a link to a folder counts as a folder.
bool isFolder(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string withSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// The message text has two places for a number, and both get the same code.
std::string errorText(uint32_t code, const std::string& address) {
    return FormatResourceString(crashdump_errors::kErrorText, code, code) + "\n\n" + address;
}

void prepareTexts() {
    using namespace crashdump_errors;
    platform::crashdump::CrashSettings& settings = CrashHandler::settings();
    // The texts are built now because string formatting allocates memory, which a signal handler
    // must not do.
    const std::string address = FormatResourceString(kSupportAddressText);
    store(settings.title, FormatResourceString(kTitleText));
    store(settings.createFailedText, errorText(kCreateFailed, address));
    store(settings.writeFailedText, errorText(kSaveFailed, address));
    store(settings.writtenBefore, FormatResourceString(kWrittenText) + "\n");
    store(settings.writtenAfter, "\n\n" + FormatResourceString(kContactText) + "\n\n" + address);
}

} // namespace

MiniDumper::MiniDumper() {
    store(CrashHandler::settings().folder, chooseFolder());
    prepareTexts();
    // A failed install is only logged: the object is still constructed and the program runs on.
    if (!CrashHandler::install())
        LOG_ERROR("The crash handler could not be installed");
}

std::string MiniDumper::chooseFolder() {
    const std::string desktop = platform::desktopFolder();
    if (isFolder(desktop))
        return withSlash(desktop);
    // When no private temporary folder can be had, the exception is dropped and the working folder
    // below is tried.
    try {
        return withSlash(platform::Paths::privateTempFolder());
    } catch (const std::runtime_error&) {
    }
    char working[platform::crashdump::CrashSettings::kPathSize] = {};
    // getcwd fails when the path does not fit the buffer or the folder is gone; "./" then means
    // whatever the working folder is when the dump is made.
    return getcwd(working, sizeof working) != nullptr ? withSlash(working) : "./";
}

std::string MiniDumper::dumpFolder() {
    return CrashHandler::settings().folder;
}

void MiniDumper::enableFullDump() {
    // A debugger would trace the program with its set-id group, or could not attach without it: such
    // a run is not the user's to trace, as the kernel writes no core of it either.
    const bool setId = platform::isSetIdRun();
    const std::string gdb = setId ? std::string() : platform::findProgram("gdb");
    if (setId)
        LOG_WARNING("a set-group-id run makes no full dumps: crash dumps stay normal dumps");
    else if (gdb.empty())
        LOG_WARNING("gdb is not installed: crash dumps stay normal dumps");
    // The path is stored before the flag is raised, so a crash between the two lines cannot see
    // the flag without its path. It is empty when gdb was not found or not looked for.
    store(CrashHandler::settings().gdbPath, gdb);
    CrashHandler::settings().fullDump = true;
}

// Tells whether full dumps were asked for, not whether gdb can take them: the flag is set in both
// cases.
bool MiniDumper::fullDumpEnabled() {
    return CrashHandler::settings().fullDump.load();
}

void MiniDumper::setVersion(const char* version, const char* build, const char* edition) {
    platform::crashdump::CrashSettings& settings = CrashHandler::settings();
    SignalSafeText part(settings.versionPart, sizeof settings.versionPart);
    platform::crashdump::appendVersionPart(part, version, build, edition);
    CrashHandler::refreshUtcOffset();
}

void MiniDumper::setLogFile(const std::string& path) {
    store(CrashHandler::settings().logPath, path);
}

int MiniDumper::TopLevelFilter(int signal, siginfo_t* info, void* context) {
    return CrashHandler::filter(signal, info, context);
}
