#pragma once

// Files and places the program tests share: the build folder, whole files, the demo's templates,
// the listeners of this machine.
#include "fixtures/process/ProgramOutput.h"
#include "platform/process/Process.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace programtest {

namespace fs = std::filesystem;

// Long enough for a loaded machine; waits end as soon as what they wait for is there.
inline constexpr std::chrono::milliseconds kPatience{60000};

inline fs::path buildFolder() {
    return fs::path(platform::executablePath(platform::currentProcessId())).parent_path().parent_path();
}

inline std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    return read.str();
}

inline void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string filled(std::string text, const std::string& key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

// Whether something listens on 127.0.0.1 and the TCP port, as `ss -ltn` shows it.
inline bool listensOn(uint16_t port) {
    return programOutput({"ss", "-ltnH"}).find("127.0.0.1:" + std::to_string(port) + " ") !=
           std::string::npos;
}

} // namespace programtest
