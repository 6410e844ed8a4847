/*
 * Turns a request to open something into a started process and a ShellExecute-style number. The
 * verb and folder are checked first, then the file is sorted into program, document or missing.
 * Documents go to xdg-open through launch; programs go to launch or, when rights must be asked
 * for, to runElevated. Both translate system errors with resultOf, and the public method logs the
 * outcome once. Nothing is shared between calls.
 */
#include "sysint/update/UpdateHelper.h"

#include "base/log/Logger.h"
#include "platform/process/ElevatedRun.h"
#include "platform/process/Identity.h"
#include "platform/process/Process.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Target {
    enum Kind { Missing, Program, Document } kind = Missing;
    std::string path; // the program's full path, or the document as given
};

// "scheme://...", "about:..." or "mailto:...".
bool isUrl(const std::string& text) {
    // The characters before the first colon must all be legal in a scheme, so "/tmp/a:b" fails at
    // its slash. "host:80" passes that test but is turned down at the end, because ":80" is not
    // "://".
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
            return false;
    }
    const std::string scheme = text.substr(0, colon);
    return text.compare(colon, 3, "://") == 0 || scheme == "about" || scheme == "mailto";
}

// The program lookup comes first and decides when it finds something that can be examined. Only
// otherwise are the URL and plain file tests made; if they fail too, the kind stays Missing.
Target classify(const std::string& file) {
    Target target;
    struct stat info {};
    const std::string program = platform::findProgram(file);
    if (!program.empty() && stat(program.c_str(), &info) == 0) {
        // One execute bit of owner, group or others is enough: 0755 & 0111 is nonzero, 0640 & 0111
        // is 0 and makes a document. The bit may not be ours, so the start itself can still fail.
        const bool runnable = S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
        target.kind = runnable ? Target::Program : Target::Document;
        target.path = runnable ? program : file;
    } else if (isUrl(file) || stat(file.c_str(), &info) == 0) {
        target.kind = Target::Document;
        target.path = file;
    }
    return target;
}

// All results here are at most 32, so callers read them as failures. An error without a case of
// its own becomes kOutOfResources.
int resultOf(int error) {
    switch (error) {
    case ENOENT:
        return UpdateHelper::kFileNotFound;
    case ENOTDIR:
        return UpdateHelper::kPathNotFound;
    case EACCES:
    case EPERM:
        return UpdateHelper::kAccessDenied;
    case ENOMEM:
        return UpdateHelper::kOutOfMemory;
    case ENOEXEC:
        return UpdateHelper::kBadFormat;
    default:
        return UpdateHelper::kOutOfResources;
    }
}

// The arguments must not be empty: the first is the program itself and stays in the list as its
// own argument zero.
int launch(std::vector<std::string> arguments, const char* directory) {
    platform::LaunchRequest request;
    // Copied before the move below, which would leave front() nothing to read.
    request.program = arguments.front();
    request.arguments = std::move(arguments);
    request.folder = directory != nullptr ? directory : "";
    request.detached = true;
    // errno is read directly after the failed launch, before another call can change it.
    return platform::launchProcess(request, nullptr) ? UpdateHelper::kStarted : resultOf(errno);
}

// pkexec asks in the name of its parent and refuses one that is gone, so it is waited for here (until
// the program ended); its answer is the result.
int runElevated(const std::vector<std::string>& command, const char* directory) {
    // Unlike launch, the elevated run takes the program apart from its arguments, so the first
    // element is left out here.
    const std::vector<std::string> arguments(command.begin() + 1, command.end());
    const platform::ElevatedRun run =
        platform::runElevated(command.front(), arguments, directory != nullptr ? directory : "");
    switch (run.outcome) {
    case platform::ElevatedOutcome::Ran:
        LOG_INFO("%s ran as the administrator and ended with %d", command.front().c_str(), run.exitCode);
        // The exit code is only logged: a program that ran and ended with 1 still gives 42, since
        // the result tells about the start.
        return UpdateHelper::kStarted;
    case platform::ElevatedOutcome::NoHelper:
        return UpdateHelper::kNoElevationHelper;
    case platform::ElevatedOutcome::Dismissed:
        LOG_ERROR("The prompt for the administrator's rights to run %s was dismissed",
                  command.front().c_str());
        return UpdateHelper::kAccessDenied;
    case platform::ElevatedOutcome::Refused:
        LOG_ERROR("pkexec refused to run %s: not authorised, or no authentication agent to ask",
                  command.front().c_str());
        return UpdateHelper::kAccessDenied;
    case platform::ElevatedOutcome::NotStarted:
        break;
    }
    LOG_ERROR("pkexec could not be started for %s: %s", command.front().c_str(), std::strerror(run.error));
    return resultOf(run.error);
}

int execute(const char* verb, const char* file, const char* parameters, const char* directory) {
    // A null verb counts as "open"; case does not matter.
    const bool elevate = verb != nullptr && strcasecmp(verb, "runas") == 0;
    if (verb != nullptr && !elevate && strcasecmp(verb, "open") != 0)
        return UpdateHelper::kNoAssociation;
    if (file == nullptr || *file == '\0')
        return UpdateHelper::kFileNotFound;
    // An empty folder is treated like none. Only existence is tested here.
    if (directory != nullptr && *directory != '\0' && access(directory, F_OK) != 0)
        return UpdateHelper::kPathNotFound;
    const Target target = classify(file);
    if (target.kind == Target::Missing)
        return UpdateHelper::kFileNotFound;
    if (target.kind == Target::Document) {
        const std::string opener = platform::findProgram("xdg-open");
        if (opener.empty())
            return UpdateHelper::kNoAssociation;
        // Parameters and elevation do not apply to documents: even with "runas" the opener runs
        // with our own rights.
        return launch({opener, target.path}, directory);
    }
    std::vector<std::string> arguments = {target.path};
    if (parameters != nullptr) {
        for (std::string& argument : platform::splitCommandLine(parameters))
            arguments.push_back(std::move(argument));
    }
    if (elevate && !platform::isAdministrator())
        return runElevated(arguments, directory);
    return launch(std::move(arguments), directory);
}

const char* orNull(const char* text) {
    return text != nullptr && *text != '\0' ? text : "null";
}

// The limit is 32 inclusive, because kNoElevationHelper is 32 and is a failure. Empty and null
// texts are both logged as "null", which keeps null pointers away from %s.
void logExecuted(int result, const char* verb, const char* file, const char* parameters) {
    if (result <= 32)
        LOG_DEBUG("Execute command failed with return code %d. verb=%s, cmd=%s, param=%s", result,
                  orNull(verb), orNull(file), orNull(parameters));
    else
        LOG_DEBUG("Executed command successfully. cmd=%s, param=%s", orNull(file), orNull(parameters));
}

} // namespace

int UpdateHelper::__ShellExecute(void* /*owner*/, const char* verb, const char* file, const char* parameters,
                                 const char* directory, int /*showCmd*/) {
    const int result = execute(verb, file, parameters, directory);
    logExecuted(result, verb, file, parameters);
    return result;
}
