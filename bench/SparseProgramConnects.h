#pragma once

// An attacker of the driver flood bench: nobody runs a copy of python3 made a sparse file of 20 GB
// (a few MB on disk), which connects to the bench's listener every 2 s, so that the daemon is asked
// for the image of a program far past what it reads whenever a rule names programs.
#include "FloodBasics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace floodbench {

constexpr uint64_t kSparseProgramBytes = uint64_t{20} << 30;

// The copy in the folder (open to all), or "" when it could not be made.
inline std::string sparseProgramIn(const std::filesystem::path& folder) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical("/usr/bin/python3", error);
    const std::filesystem::path copy = folder / "python3";
    if (error || !std::filesystem::copy_file(real, copy, error) ||
        (std::filesystem::resize_file(copy, kSparseProgramBytes, error), error) ||
        chmod(copy.c_str(), 0755) != 0)
        return {};
    return copy.string();
}

// Runs the program as nobody until the stop pipe's write end (`stopWriter`, closed here) closes;
// its standard input is the pipe.
inline pid_t sparseProgramConnecting(const std::string& program, int stop, int stopWriter) {
    const pid_t child = fork();
    if (child != 0)
        return child;
    close(stopWriter);
    if (dup2(stop, 0) != 0 || !becomeUser(kFlooder))
        _exit(1);
    char address[INET_ADDRSTRLEN] = {};
    const in_addr listening{htonl(kListenAddress)};
    inet_ntop(AF_INET, &listening, address, sizeof address);
    const std::string script = "import select, socket, sys\n"
                               "while not select.select([sys.stdin], [], [], 2)[0]:\n"
                               "    try:\n"
                               "        with socket.create_connection(('" +
                               std::string(address) + "', " + std::to_string(kListenPort) +
                               "), timeout=5) as s:\n"
                               "            s.recv(1)\n"
                               "    except OSError:\n"
                               "        pass\n";
    char* const environment[] = {nullptr};
    execle(program.c_str(), program.c_str(), "-c", script.c_str(), static_cast<char*>(nullptr), environment);
    _exit(127);
}

} // namespace floodbench
