#pragma once

#include "platform/process/Identity.h"
#include "platform/process/Process.h"

#include <cstdint>
#include <string>
#include <vector>

// Privilege operations: starting a program elevated, asking about a process's elevation and
// integrity, and starting a program as the desktop user from an elevated (root) program.
//
// Processes are named by pid (0 for none) where Windows uses process handles. Error texts are
// appended to an optional UTF-16 text (null for none), one text per failure, without line ends.
// Nothing here throws.
class CPriviledgeSeries {
public:
    CPriviledgeSeries() = default;
    virtual ~CPriviledgeSeries();

    // Runs file with the parameters through pkexec (which asks for the rights), directly and
    // without a shell, and waits until it has ended (platform::runElevated: not on a GUI thread).
    // True when it ran; false with the last error set: 2 when pkexec is not installed, 1223 when
    // the user dismissed the prompt, 5 when the rights were refused.
    bool RunElevated(const char* file, const char* parameters);
    // The same with the program's arguments (argv without its own name), each kept whole.
    bool RunElevated(const std::string& program, const std::vector<std::string>& arguments);

    bool IsElevated(int process, bool* elevated, std::u16string* errors);
    bool GetElevationType(int process, platform::ElevationType* type, std::u16string* errors);
    // The integrity level (0x2000 medium, 0x3000 high) of the process.
    bool GetProcessRunningIntegrity(int process, uint32_t* rid, std::u16string* errors);

    // Starts a program as the desktop user (platform/Identity.h): with that user's groups, ids,
    // home and a fresh environment, in currentFolder when given. The command line is split into
    // arguments (platform::splitCommandLine), never given to a shell; applicationName, when
    // given, is the program and the command line its full argument list. Needs root. The started
    // process is our child: info receives its pid, and the caller collects it
    // (platform::waitForProcess).
    bool RunAsDesktopUser(const char16_t* applicationName, const char16_t* commandLine,
                          const char16_t* currentFolder, const platform::StartupInfo* startup,
                          platform::ProcessInformation* info, std::u16string* errors);

    // "<text> (Error # 5 = 0x5)", or "Error # 5 (0x5)" when the number has no text.
    static std::u16string GetErrorText(uint32_t code);
};
