/*
 * Builds the archive by running a python script on the check program, then unpacks it with the
 * launcher's own CUnzipper, so tests start the program the way it is delivered. Both steps must
 * succeed before a path is handed out.
 */
#include "launcher/support/CheckProgram.h"

#include "fixtures/SourceTree.h"
#include "fixtures/process/RunQuietly.h"
#include "launcher/unzip/CUnzipper.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace checkprogram {

std::string path() {
    // Found through the running test's executable, so the working directory does not matter.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "probex_check_program").string();
}

bool pack(const std::string& archive, const std::string& script) {
    std::vector<std::string> arguments{
        "python3", sourcetree::folder() + "/tests/launcher/data/pack_program.py", archive, path()};
    if (!script.empty()) {
        const std::string scriptFile = archive + ".script";
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before python reads it.
        std::ofstream(scriptFile) << script;
        arguments.push_back(scriptFile);
    }
    const bool packed = runQuietly(arguments);
    if (!script.empty())
        std::filesystem::remove(archive + ".script");
    return packed;
}

std::string install(const std::string& folder, const std::string& script) {
    const std::string archive = folder + "/ProbexWindows.exe";
    CUnzipper unzipper;
    // Unpacking is tried only after packing succeeded.
    if (!pack(archive, script) || !unzipper.openAndExtract(archive, folder + "/run", false))
        return std::string();
    return folder + "/run/ProbexWindows/ProbexWindows.exe";
}

std::string transcript(const std::string& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace checkprogram
