/*
 * Runs a helper program in a child process and gathers the files it leaves, so a test can watch a
 * process die without dying itself. The helper is looked up beside the running executable and gets
 * a new temporary folder to write to.
 */
#include "platform/support/CrashTestChild.h"

#include "platform/files/Paths.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace crashtest {

std::string crashTestChildPath() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "crash_test_child").string();
}

CrashTestRun runCrashTestChild(const std::string& gdb, const std::string& mode) {
    const std::string program = crashTestChildPath();
    std::string folder = platform::Paths::root() + "/dumps-XXXXXX";
    CrashTestRun run;
    // mkdtemp replaces the X's in place, so folder holds the real name from here on. On failure
    // the run comes back with status 0 and no dumps.
    if (mkdtemp(folder.data()) == nullptr)
        return run;
    const std::string dumpFolder = folder + "/";
    const pid_t child = fork();
    if (child == 0) {
        execl(program.c_str(), program.c_str(), dumpFolder.c_str(), gdb.c_str(), mode.c_str(), nullptr);
        // Reached only when execl fails. _exit skips the exit handlers and stream buffers copied
        // from the parent, which must run only there.
        _exit(127);
    }
    waitpid(child, &run.status, 0);
    run.dumps = filesIn(folder);
    return run;
}

std::vector<std::string> filesIn(const std::string& folder) {
    // The order is whatever the directory gives, so callers must not rely on it.
    std::vector<std::string> files;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path().string());
    return files;
}

std::string fileText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace crashtest
