#pragma once

#include <csignal>
#include <string>

// Writes a dump file when the program crashes and tells the user where it is. The state is the
// process's (one handler per process); the object only installs it. The dumps use the program's
// own format (platform/crashdump) in place of a system minidump writer; a full dump is a core
// file that gdb takes of the crashing process.
class MiniDumper {
public:
    // Chooses the dump folder, prepares the texts of the crash message and installs the handler,
    // which stays for the life of the process.
    MiniDumper();
    MiniDumper(const MiniDumper&) = delete;
    MiniDumper& operator=(const MiniDumper&) = delete;

    // Later dumps are full-memory dumps (taken by gdb when it is installed; a normal dump
    // otherwise).
    static void enableFullDump();
    static bool fullDumpEnabled();
    // The program's file version, build number and edition for the dump file's name. Also takes
    // the local zone's offset again: the handler cannot ask for it, so the local time in the name
    // uses the offset of the last install or version call.
    static void setVersion(const char* version, const char* build, const char* edition);
    // The log file that the crash lines and message also go to; "" for none.
    static void setLogFile(const std::string& path);

    // 1 when a dump was written, and on a later entry; 0 otherwise (the signal's default action
    // follows).
    static int TopLevelFilter(int signal, siginfo_t* info, void* context);

    // The desktop folder when it exists, else the private temporary folder, else the working
    // folder; with a final '/'.
    static std::string chooseFolder();
    static std::string dumpFolder();
};
