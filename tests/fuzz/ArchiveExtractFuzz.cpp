// Archive extraction: whatever the bytes, an entry name that passes the checks has only plain
// components, and unpacking the bytes as an archive writes only regular files and folders, all
// private, inside the target folder.
#include "FuzzSupport.h"

#include "launcher/unzip/ArchiveEntryName.h"
#include "launcher/unzip/CUnzipper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

// Made once per process on the first call and shared by all inputs; mkdtemp replaces the X's in
// the string itself.
const fs::path& workFolder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "archive-fuzz-XXXXXX").string();
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        return fs::path(pattern);
    }();
    return folder;
}

// A refused name is a valid outcome; only accepted names have rules to meet.
void checkName(std::string_view name) {
    const auto components = splitArchiveEntryName(name);
    if (!components)
        return;
    FUZZ_CHECK(!components->empty() && name.size() < 260);
    for (const std::string& component : *components) {
        FUZZ_CHECK(!component.empty() && component != "." && component != "..");
        // The explicit length 4 keeps the NUL in the searched set, where a plain literal would end
        // before it.
        FUZZ_CHECK(component.find_first_of(std::string("/\\:\0", 4)) == std::string::npos);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkName(std::string_view(reinterpret_cast<const char*>(data), size));

    const fs::path archive = workFolder() / "input.zip";
    const fs::path target = workFolder() / "target";
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the unzipper opens it.
    std::ofstream(archive, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<long>(size));
    CUnzipper unzipper("", ExtractionLimits{4 * 1024 * 1024, 64});
    // The result is ignored since most inputs are no valid archive; what counts is what is left on
    // disk, even after a failure.
    unzipper.openAndExtract(archive.string(), target.string(), false);
    unzipper.close();
    for (const auto& entry : fs::directory_iterator(workFolder()))
        FUZZ_CHECK(entry.path() == archive || entry.path() == target);
    if (fs::exists(target)) {
        for (const auto& entry : fs::recursive_directory_iterator(target)) {
            struct stat status {};
            // lstat does not follow links, so a symbolic link shows up as itself and fails the
            // type check.
            FUZZ_CHECK(lstat(entry.path().c_str(), &status) == 0);
            FUZZ_CHECK(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode));
            FUZZ_CHECK((status.st_mode & 0777) == 0700);
        }
    }
    // The next input must not find these entries; the archive itself is simply overwritten.
    fs::remove_all(target);
    return 0;
}
