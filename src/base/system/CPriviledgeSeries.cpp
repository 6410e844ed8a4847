/*
 * Answers questions about a process's rights and starts programs under other rights, turning the
 * platform layer's results into a bool, errno and appended text. The three queries read one
 * process token each and pick a single field from it. RunAsDesktopUser checks root rights, the
 * desktop user, the account and the text conversion in that order, and launches only when all have
 * passed. The methods keep no state in the object, so they need no order of calls.
 */
#include "base/system/CPriviledgeSeries.h"

#include "base/log/Logger.h"
#include "base/text/StringUtilities.h"
#include "platform/process/ElevatedRun.h"
#include "platform/system/SystemError.h"
#include "platform/system/Text.h"

#include <cerrno>
#include <cstdio>
#include <optional>

namespace {

constexpr uint32_t kErrorNotAllAssigned = 1300;

// Appends one failure text to the caller's error text. errno is left as the failure set it, so the
// caller can still read the last error.
void report(std::u16string* errors, const std::u16string& text) {
    // Saved first because appending may allocate memory, which can change errno.
    const int error = errno;
    if (errors != nullptr)
        *errors += text;
    errno = error;
}

// The text followed by the text of the last error.
void reportLastError(std::u16string* errors, const std::u16string& text) {
    const int error = errno;
    // The text is built from the saved number, so nothing done while building it can change which
    // error is described.
    if (errors != nullptr)
        *errors += text + CPriviledgeSeries::GetErrorText(platform::windowsErrorFromErrno(error));
    errno = error;
}

// A null text stays absent; text that is not valid UTF-16 fails.
bool toUtf8(const char16_t* text, std::optional<std::string>& out) {
    out.reset();
    if (text == nullptr)
        return true;
    out = platform::utf16ToAnsi(std::u16string_view(text));
    // A null text and a failed conversion both leave out empty; only the result tells them apart.
    return out.has_value();
}

} // namespace

CPriviledgeSeries::~CPriviledgeSeries() = default;

// For code 1300 the number part reads "Error # 1300 = 0x514". The longest hex form, "0x" with
// eight digits and the final zero, takes 11 of the 16 bytes.
std::u16string CPriviledgeSeries::GetErrorText(uint32_t code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", code);
    const std::string message = platform::windowsErrorMessage(code);
    const std::string decimal = std::to_string(code);
    if (message.empty())
        return ansiToWideString("Error # " + decimal + " (" + hex + ")");
    return ansiToWideString(message + " (Error # " + decimal + " = " + hex + ")");
}

bool CPriviledgeSeries::RunElevated(const char* file, const char* parameters) {
    // An empty name is refused before anything is started, while null parameters simply mean no
    // arguments.
    if (file == nullptr || *file == '\0') {
        errno = EINVAL;
        return false;
    }
    return RunElevated(std::string(file), parameters != nullptr ? platform::splitCommandLine(parameters)
                                                                : std::vector<std::string>());
}

bool CPriviledgeSeries::RunElevated(const std::string& program, const std::vector<std::string>& arguments) {
    const platform::ElevatedRun run = platform::runElevated(program, arguments, "");
    // Each outcome but Ran becomes an errno value for the caller to read as the last error;
    // outcomes not named here pass on the number in run.error.
    switch (run.outcome) {
    case platform::ElevatedOutcome::Ran:
        // This says only that the program ran; how it ended is not passed on.
        return true;
    case platform::ElevatedOutcome::Dismissed:
        errno = ECANCELED;
        break;
    case platform::ElevatedOutcome::Refused:
        errno = EACCES;
        break;
    default:
        errno = run.error;
    }
    return false;
}

// The result tells whether the token could be read, and the answer itself goes to elevated, which
// is written only on success and may be null. Process 0 is handed on to the platform call, unlike
// in the two queries below.
bool CPriviledgeSeries::IsElevated(int process, bool* elevated, std::u16string* errors) {
    platform::ProcessToken token;
    if (!platform::processToken(process, token)) {
        reportLastError(errors, u"OpenProcessToken failed:  ");
        return false;
    }
    if (elevated != nullptr)
        *elevated = token.elevated;
    return true;
}

bool CPriviledgeSeries::GetElevationType(int process, platform::ElevationType* type, std::u16string* errors) {
    // Pid 0 stands for no process, so it is refused before the platform is asked.
    if (process == 0) {
        report(errors, u"Bad process handle");
        return false;
    }
    platform::ProcessToken token;
    if (!platform::processToken(process, token)) {
        reportLastError(errors, u"OpenProcessToken failed:  ");
        return false;
    }
    if (type != nullptr)
        *type = token.elevationType;
    return true;
}

bool CPriviledgeSeries::GetProcessRunningIntegrity(int process, uint32_t* rid, std::u16string* errors) {
    if (process == 0) {
        report(errors, u"Bad process handle");
        return false;
    }
    // An exception from the token query or the logger becomes a plain false, and rid then keeps
    // the caller's value.
    try {
        platform::ProcessToken token;
        if (!platform::processToken(process, token)) {
            LOG_ERROR("Could not get current process token");
            return false;
        }
        if (rid != nullptr)
            *rid = token.integrity;
        return true;
    } catch (...) {
        return false;
    }
}

bool CPriviledgeSeries::RunAsDesktopUser(const char16_t* applicationName, const char16_t* commandLine,
                                         const char16_t* currentFolder, const platform::StartupInfo* startup,
                                         platform::ProcessInformation* info, std::u16string* errors) {
    // Only root may take another user's identity: the stand-in for the quota privilege.
    if (!platform::isAdministrator()) {
        // Set before the report, which preserves it, so the caller gets both the errno and the
        // text.
        errno = EPERM;
        report(errors, u"AdjustTokenPrivileges failed:  " + GetErrorText(kErrorNotAllAssigned));
        return false;
    }
    const std::optional<uint32_t> desktopUser = platform::desktopUserId();
    if (!desktopUser) {
        errno = ESRCH;
        report(errors, u"No desktop shell is present");
        return false;
    }
    platform::UserAccount account;
    // The user id alone is not enough for the launch: the request below needs the whole account.
    if (!platform::lookupUser(*desktopUser, account)) {
        reportLastError(errors, u"Can't get process token of desktop shell:  ");
        return false;
    }

    std::optional<std::string> program, line, folder;
    // All three texts are converted before the request is filled, and the first bad one ends the
    // call with nothing started. A null one passes and stays absent.
    if (!toUtf8(applicationName, program) || !toUtf8(commandLine, line) || !toUtf8(currentFolder, folder)) {
        // reportLastError takes its wording from errno, so the value must be in place first.
        errno = EILSEQ;
        reportLastError(errors, u"CreateProcessWithTokenW failed:  ");
        return false;
    }
    platform::LaunchRequest request;
    // An absent application name becomes an empty program, which leaves the command line's
    // arguments to say what to run.
    request.program = program.value_or("");
    if (line)
        request.arguments = platform::splitCommandLine(*line);
    request.folder = folder.value_or("");
    // The request holds only a pointer to this local, so account must live until launchProcess has
    // returned.
    request.account = &account;
    if (startup != nullptr)
        request.startup = *startup;
    int pid = 0;
    if (!platform::launchProcess(request, &pid)) {
        reportLastError(errors, u"CreateProcessWithTokenW failed:  ");
        return false;
    }
    // Filled only after a successful launch. A caller that passes null gets no pid to wait for.
    if (info != nullptr) {
        info->processId = pid;
        info->threadId = pid; // the main thread's id is the process id
    }
    return true;
}
